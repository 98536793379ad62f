// Test helpers for kelpo-unpack: archives written with libarchive's writer, a picture of a
// directory tree to compare before and after, and running programs by argument vector.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kelpo::tools::unpack::test {

enum class Kind { file, dir, symlink, hardlink, fifo, chardev };

struct Member {
  std::string name;
  std::string data;  // file content; link target for symlink and hardlink
  Kind kind = Kind::file;
};

struct ArchiveSpec {
  int format = 0;                // ARCHIVE_FORMAT_*
  std::vector<int> filters = {}; // ARCHIVE_FILTER_*
  std::string options = {};      // archive_write_set_options text, may be empty
  std::string passphrase = {};   // for encrypted zip
  std::string format_name = {};  // used when format is 0 ("arsvr4", "arbsd")
};

// Writes `members` into a new archive file at `path`; throws on any writer error.
void write_archive(const std::string& path, const ArchiveSpec& spec,
                   const std::vector<Member>& members);

// Path below root -> "dir", "link:<target>", "file:<mode>:<content>", "other"; every entry
// below root except those below `skip` (a path below root).
using Tree = std::map<std::string, std::string>;
Tree snapshot(const std::string& root, const std::string& skip = {});

// Only the regular files below root: path -> content.
std::map<std::string, std::string> files_below(const std::string& root);

struct ProgramResult {
  int exit_code = -1;  // -1 when it did not exit normally (then signal is set)
  int signal = 0;
  std::string err;     // what it wrote to stderr
};

// Runs argv[0] (a path) with argv, in `cwd` when given. Its stdin is a pipe that stays
// open and empty, so a program that reads stdin would hang: it is killed after a generous
// time and that counts as a failure of the test.
ProgramResult run_program(const std::vector<std::string>& argv, const std::string& cwd = {});

std::string binary();  // the kelpo-unpack program under test

// Content that is easy to check: `size` bytes of a pattern depending on `seed`.
std::string pattern(std::size_t size, unsigned seed);

// Writes a copy of `path` with the byte at `offset` flipped / cut to `size` bytes.
void flip_byte(const std::string& path, std::size_t offset);
void truncate_file(const std::string& path, std::size_t size);

// A sandbox for runs of the program: root/dest (DEST), root/decoy (must never change) and
// the archive at root/in.arc.
class Sandbox {
 public:
  Sandbox();
  kelpo::test::TempDir root;
  const std::string dest = root.host("dest");
  const std::string archive = root.host("in.arc");

  // Runs kelpo-unpack PARMS... ARCHIVE DEST and checks what holds for every run: nothing
  // outside DEST changed; a failed run left DEST as it was and said why in one line; every
  // line on stderr carries the program's prefix.
  ProgramResult unpack(const std::vector<std::string>& parms = {"-x"});
};

std::vector<std::string> lines_of(const std::string& text);

// A small tmpfs of `size` ("1m", "64m") mounted on `dir` for the test: it needs the right to
// mount (tests run as root), and the test is skipped without it.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& dir, const std::string& size);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// A bomb by overlap: the zip's central directory lists its one local entry `copies` times,
// under names of its length (the four characters before the entry's extension become digits).
std::string with_overlapping_entries(const std::string& zip, int copies);

}  // namespace kelpo::tools::unpack::test
