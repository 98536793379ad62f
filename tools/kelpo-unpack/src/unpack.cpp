/*
 * Opens DEST, then ARCHIVE, then reads the archive, each step only when the one before gave no
 * failure. An empty Result means success; the first Failure has the created files removed and
 * gives the outcome its code and message.
 */
#include "unpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dest/dest.h"
#include "reader_chain.h"
#include "run_limits.h"

namespace kelpo::tools::unpack {

namespace {

Result open_archive(Run& run) {
  const std::string& path = run.options.archive;
  // O_NONBLOCK: a FIFO given as ARCHIVE must not hang the open.
  run.archive_fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (run.archive_fd < 0) {
    // Saved at once, as building the message may change errno.
    const int err = errno;
    // Opening a socket gives ENXIO, so it counts as no archive, like a missing path; EACCES, for
    // one, becomes cannot_read.
    const ExitCode code = (err == ENOENT || err == ENOTDIR || err == ELOOP || err == ENXIO)
                              ? ExitCode::not_an_archive
                              : ExitCode::cannot_read;
    return Failure{code, "cannot open ARCHIVE " + path + ": " + std::strerror(err)};
  }
  struct stat st {};
  if (::fstat(run.archive_fd, &st) != 0 || !S_ISREG(st.st_mode))
    return Failure{ExitCode::not_an_archive, "ARCHIVE is not a regular file: " + path};
  ::fcntl(run.archive_fd, F_SETFL, 0);
  run.archive_size = static_cast<std::uint64_t>(st.st_size);
  // A file that cannot be read at all (an I/O error on its first block) is said so at once.
  char probe;
  // An empty file gives 0 here, not -1, and goes on to the readers.
  if (::pread(run.archive_fd, &probe, 1, 0) < 0)
    return Failure{ExitCode::cannot_read, "cannot read ARCHIVE " + path + ": " + std::strerror(errno)};
  return std::nullopt;
}

}  // namespace

Outcome unpack(const Options& options, Journal* journal) {
  Outcome out;
  Run run{options, out, {}, -1, 0, 0, 0, 0, 0, {}};
  run.dest.journal = journal;
  run.dest.before_entry = [&run] { return check_entry(run); };
  Result failure = open_dest(run.dest, options.dest);
  if (!failure) failure = open_archive(run);
  if (!failure) failure = read_archive(run);
  if (failure) {
    // Also reached when open_dest failed, so this and close_dest must cope with a DEST that never
    // opened.
    remove_created(run.dest);
    out.code = failure->code;
    out.message = failure->message;
  }
  if (run.archive_fd >= 0) ::close(run.archive_fd);
  close_dest(run.dest);
  return out;
}

}  // namespace kelpo::tools::unpack
