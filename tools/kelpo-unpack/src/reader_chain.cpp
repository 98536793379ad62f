#include "reader_chain.h"

#include <unistd.h>

#include <cstring>
#include <new>

#include "dest/dest.h"
#include "readers/libarchive.h"
#include "readers/lzh.h"
#include "readers/microsoft.h"
#include "readers/sevenzip.h"
#include "readers/sevenzip_gate.h"
#include "readers/warc.h"
#include "run_limits.h"
#include "system/memory_limit.h"

namespace kelpo::tools::unpack {

namespace {

// The failures that an archive's content causes, as a reader reports them.
bool is_content_failure(ExitCode code) {
  return code == ExitCode::not_an_archive || code == ExitCode::damaged ||
         code == ExitCode::unsupported || code == ExitCode::encrypted;
}

// What a reader that gave up wrote is taken back before the next reader starts afresh.
Run& forget_attempt(Run& run) {
  remove_created(run.dest);
  run.dest.dir_paths.clear();
  run.dest.next_number.clear();
  run.files_by_member.clear();
  run.out = Outcome{};
  run.dest.entries_made = 0;
  run.data_blocks = 0;
  return run;
}

// A zip of no member is its end record alone (with its comment): libarchive bids on no
// such file, and 7z would only confirm that nothing is in it at the cost of two program
// starts. Nested archives end in many of them (a zip that archives an empty folder).
bool is_empty_zip(const Run& run) {
  unsigned char end[22];
  if (run.archive_size < sizeof end || run.archive_size > sizeof end + 0xFFFF) return false;
  if (::pread(run.archive_fd, end, sizeof end, 0) != static_cast<ssize_t>(sizeof end))
    return false;
  if (std::memcmp(end, "PK\x05\x06", 4) != 0) return false;
  // Disk numbers, entry counts, directory size and offset: all zero.
  for (std::size_t i = 4; i < 20; ++i)
    if (end[i] != 0) return false;
  return sizeof end + (end[20] | (end[21] << 8)) == run.archive_size;
}

// Whether a failure of the libraries leaves the archive to the next reader: no library knew
// the format, or none decodes its method.
bool wants_fallback(const Failure& failure) {
  return failure.code == ExitCode::not_an_archive || failure.code == ExitCode::unsupported;
}

// libarchive first; a reader that does not know the format or its method leaves the archive to
// the next one.
Result read_archive_once(Run& run) {
  if (starts_like_warc(run.archive_fd)) {
    Result failure = read_warc(run);
    return failure ? failure : check_gzip_trailers(run);
  }
  Result failure = read_with_libarchive(run);
  if (failure && wants_fallback(*failure) && is_empty_zip(run)) {
    forget_attempt(run);
    return std::nullopt;
  }
  if (failure && wants_fallback(*failure) && starts_like_microsoft(run.archive_fd))
    failure = read_with_mspack(forget_attempt(run), *failure);
  if (failure && wants_fallback(*failure) && starts_like_lzh(run.archive_fd))
    failure = read_with_lhasa(forget_attempt(run), *failure);
  if (failure && wants_fallback(*failure) && worth_7z(run.archive_fd, run.archive_size, *failure))
    failure = read_with_7z(forget_attempt(run), *failure);
  return failure;
}

}  // namespace

// A reader that runs out of --max-memory fails however it fails: with an error of its own, as
// an archive it does not know, or (here) by std::bad_alloc. It is the limit that ended it.
Result read_archive(Run& run) {
  Result failure;
  try {
    failure = read_archive_once(run);
  } catch (const std::bad_alloc&) {
    return out_of_memory("archive " + run.options.archive);
  }
  if (failure && run.out.stop_signal == 0 && is_content_failure(failure->code) && memory_ran_out())
    return out_of_memory("archive " + run.options.archive);
  return failure;
}

}  // namespace kelpo::tools::unpack
