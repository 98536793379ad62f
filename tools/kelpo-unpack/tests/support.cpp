/*
 * Builds the archives the tests need, runs the program on them and records what it did to the
 * disk. write_archive makes an archive with libarchive, and flip_byte, truncate_file and
 * with_overlapping_entries alter finished ones. Sandbox::unpack takes snapshots, starts the
 * program through run_program and compares afterwards, so a test that uses it also checks what
 * lies outside DEST. Helpers throw when the setup fails, while wrong behaviour of the program is
 * recorded with EXPECT and the test goes on.
 */
#include "support.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string_view>

#include <gtest/gtest.h>

extern char** environ;

namespace kelpo::tools::unpack::test {

namespace {

// libarchive's codes are negative and fall with severity, so a warning passes and only
// ARCHIVE_FAILED and ARCHIVE_FATAL throw. The error string may be null, hence the "?".
void check(archive* a, int r, const std::string& what) {
  if (r < ARCHIVE_WARN)
    throw std::runtime_error(what + ": " + (archive_error_string(a) ? archive_error_string(a) : "?"));
}

mode_t type_of(Kind kind) {
  switch (kind) {
    case Kind::dir: return AE_IFDIR;
    case Kind::symlink: return AE_IFLNK;
    case Kind::fifo: return AE_IFIFO;
    case Kind::chardev: return AE_IFCHR;
    default: return AE_IFREG;
  }
}

// Adds what lies below root/rel to out, keyed by the path relative to root. The names are read and
// the directory closed before going deeper, so a deep tree does not hold one descriptor open for
// each level. A directory that cannot be opened adds nothing below its own "dir" entry.
void walk(const std::string& root, const std::string& rel, const std::string& skip, Tree& out) {
  const std::string dir = rel.empty() ? root : root + "/" + rel;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.push_back(e->d_name);
  ::closedir(d);
  for (const std::string& name : names) {
    const std::string sub = rel.empty() ? name : rel + "/" + name;
    // The whole relative path is compared, so "dest" skips that entry of the root and its
    // contents, but not a "dest" deeper down.
    if (!skip.empty() && sub == skip) continue;
    const std::string full = root + "/" + sub;
    struct stat st {};
    // lstat, not stat: a link is recorded with its target and never followed out of the tree.
    if (::lstat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      out[sub] = "dir";
      walk(root, sub, skip, out);
    } else if (S_ISLNK(st.st_mode)) {
      char buf[4096];
      const ssize_t n = ::readlink(full.c_str(), buf, sizeof buf);
      out[sub] = "link:" + std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    } else if (S_ISREG(st.st_mode)) {
      // Mode and content are both part of the value, so a changed permission shows as a
      // difference; a changed time does not.
      out[sub] = "file:" + std::to_string(st.st_mode & 07777) + ":" + kelpo::test::read_file(full);
    } else {
      out[sub] = "other";
    }
  }
}

}  // namespace

void write_archive(const std::string& path, const ArchiveSpec& spec,
                   const std::vector<Member>& members) {
  // Format, filters, options and passphrase must be set before the open, and the options after the
  // format and filters they apply to.
  archive* a = archive_write_new();
  check(a, spec.format != 0 ? archive_write_set_format(a, spec.format)
                            : archive_write_set_format_by_name(a, spec.format_name.c_str()),
        "format");
  for (int f : spec.filters) check(a, archive_write_add_filter(a, f), "filter");
  if (!spec.options.empty()) check(a, archive_write_set_options(a, spec.options.c_str()), "options");
  if (!spec.passphrase.empty())
    check(a, archive_write_set_passphrase(a, spec.passphrase.c_str()), "passphrase");
  check(a, archive_write_open_filename(a, path.c_str()), "open " + path);
  for (const Member& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_mtime(e, 1700000000, 0);
    // For a hard link, data names the member it points to. The entry has size 0 and no content
    // follows its header.
    if (m.kind == Kind::hardlink) {
      archive_entry_set_hardlink(e, m.data.c_str());
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_perm(e, 0644);
      archive_entry_set_size(e, 0);
    } else {
      archive_entry_set_filetype(e, type_of(m.kind));
      archive_entry_set_perm(e, m.kind == Kind::dir ? 0755 : 06755);  // setuid must not stick
      if (m.kind == Kind::symlink) archive_entry_set_symlink(e, m.data.c_str());
      if (m.kind == Kind::chardev) archive_entry_set_rdev(e, makedev(1, 3));
      archive_entry_set_size(e, m.kind == Kind::file ? static_cast<la_int64_t>(m.data.size()) : 0);
    }
    check(a, archive_write_header(a, e), "header " + m.name);
    if (m.kind == Kind::file && !m.data.empty()) {
      const la_ssize_t n = archive_write_data(a, m.data.data(), m.data.size());
      // archive_write_data returns the number of bytes taken, so a short count is turned into a
      // failure here.
      if (n != static_cast<la_ssize_t>(m.data.size())) check(a, ARCHIVE_FATAL, "data " + m.name);
    }
    archive_entry_free(e);
  }
  check(a, archive_write_close(a), "close");
  archive_write_free(a);
}

Tree snapshot(const std::string& root, const std::string& skip) {
  Tree out;
  walk(root, "", skip, out);
  return out;
}

std::map<std::string, std::string> files_below(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& [path, what] : snapshot(root)) {
    // The file is read again because the snapshot's value has the mode in front of the content.
    if (what.starts_with("file:")) out[path] = kelpo::test::read_file(root + "/" + path);
  }
  return out;
}

// Runs argv to its end and returns its stderr with the exit code or signal. stdout is thrown away.
ProgramResult run_program(const std::vector<std::string>& argv, const std::string& cwd) {
  // Close-on-exec keeps the child from inheriting the pipes' original descriptors; the copies made
  // by dup2 stay open. If the child held in[1], its stdin would not depend on this process alone.
  // in[1] is closed here only after the child has ended, so a program that reads stdin blocks
  // instead of seeing its end.
  int in[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  std::vector<char*> args;
  for (const std::string& s : argv) args.push_back(const_cast<char*>(s.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ);
  // The parent's copy of err[1] must be closed as well, or the read loop below would never see the
  // end of stderr.
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(err[0]);
    // posix_spawn returns the error number itself, so rc is used and not errno.
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  ProgramResult result;
  const std::time_t deadline = std::time(nullptr) + 120;
  char buf[4096];
  for (;;) {
    pollfd p{err[0], POLLIN, 0};
    if (std::time(nullptr) > deadline) {
      ::kill(pid, SIGKILL);
      result.err += "[killed: did not end in time]";
      break;
    }
    // The wait is cut to one second so that the deadline is looked at even when the child writes
    // nothing.
    if (::poll(&p, 1, 1000) <= 0) continue;
    const ssize_t n = ::read(err[0], buf, sizeof buf);
    // The end comes when the last process holding this stderr has closed it, which includes
    // children of the program that inherited it.
    if (n <= 0) break;
    result.err.append(buf, static_cast<std::size_t>(n));
  }
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(in[1]);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::string binary() { return KELPO_UNPACK_BINARY; }

std::string pattern(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (char& c : s) {
    // Unsigned arithmetic wraps, so the same size and seed give the same bytes on each call. The
    // byte is taken from bit 16 up because the lowest bits of such a generator repeat after a few
    // steps.
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

void flip_byte(const std::string& path, std::size_t offset) {
  std::string data = kelpo::test::read_file(path);
  if (offset >= data.size()) throw std::runtime_error("flip_byte: offset past the end");
  // XOR with a value other than 0 is sure to change the byte, and a second flip restores it.
  data[offset] = static_cast<char>(data[offset] ^ 0x55);
  kelpo::test::write_file(path, data);
}

void truncate_file(const std::string& path, std::size_t size) {
  if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0)
    throw std::runtime_error("truncate " + path);
}

// A final newline adds no empty line, a last line without one still counts, and empty lines
// between are kept: "a\n\nb" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

Sandbox::Sandbox() {
  kelpo::test::make_dirs(dest);
  kelpo::test::make_dirs(root.host("decoy"));
  // A file outside DEST, for the outside snapshot to notice if a run overwrites or removes it.
  kelpo::test::write_file(root.host("decoy/keep.txt"), "keep");
}

ProgramResult Sandbox::unpack(const std::vector<std::string>& parms) {
  // Both snapshots must be taken before the run. DEST is left out of the first because a
  // successful run changes it.
  const Tree outside = snapshot(root.path(), "dest");
  const Tree inside = snapshot(dest);
  std::vector<std::string> argv{binary()};
  argv.insert(argv.end(), parms.begin(), parms.end());
  argv.push_back(archive);
  argv.push_back(dest);
  const ProgramResult r = run_program(argv);
  EXPECT_EQ(snapshot(root.path(), "dest"), outside) << "something outside DEST changed";
  EXPECT_EQ(r.signal, 0);
  for (const std::string& line : lines_of(r.err))
    EXPECT_TRUE(line.starts_with("kelpo-unpack: ")) << line;
  EXPECT_TRUE(r.err.empty() || r.err.back() == '\n');
  if (r.exit_code != 0) {
    EXPECT_EQ(snapshot(dest), inside) << "a failed run left something in DEST";
    EXPECT_FALSE(r.err.empty()) << "a failure must say why";
  }
  return r;
}

// Expects a zip with a single central directory record, whose name has at least four characters
// before its last dot. The record is repeated with only those four changed, so the copies all
// point to the same local header and data. Names stay distinct up to 10,000 copies.
std::string with_overlapping_entries(const std::string& zip, int copies) {
  auto le = [](std::uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
  };
  const std::size_t cd = zip.find("PK\x01\x02");
  const std::size_t eocd = zip.rfind("PK\x05\x06");
  const std::string entry = zip.substr(cd, eocd - cd);
  const std::size_t name_len = static_cast<unsigned char>(entry[28]) |
                               (static_cast<std::size_t>(static_cast<unsigned char>(entry[29])) << 8);
  // The name starts after the record's 46 fixed bytes. For "x0000.bin" the dot is at 5, so name_at
  // is 46 + 5 - 4 = 47.
  const std::size_t name_at = 46 + std::string_view(entry).substr(46, name_len).rfind('.') - 4;
  std::string dir;
  for (int i = 0; i < copies; ++i) {
    std::string e = entry;
    // Four digits with leading zeros keep the name's length: copy 7 gives "10007", then "0007".
    e.replace(name_at, 4, std::to_string(10000 + i).substr(1));
    dir += e;
  }
  std::string end = zip.substr(eocd);
  // The end record holds the entry count twice, then the directory's size. Its start offset needs
  // no change, since the directory still begins at cd.
  end.replace(8, 2, le(static_cast<std::uint32_t>(copies), 2));
  end.replace(10, 2, le(static_cast<std::uint32_t>(copies), 2));
  end.replace(12, 4, le(static_cast<std::uint32_t>(dir.size()), 4));
  return zip.substr(0, cd) + dir + end;
}

SmallFileSystem::SmallFileSystem(const std::string& dir, const std::string& size) : dir_(dir) {
  // Mounting needs privileges; when it fails, mounted_ stays false and the destructor leaves dir_
  // alone.
  mounted_ = run_program({"/usr/bin/mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", dir_})
                 .exit_code == 0;
}

SmallFileSystem::~SmallFileSystem() {
  if (mounted_) run_program({"/usr/bin/umount", dir_});
}

}  // namespace kelpo::tools::unpack::test
