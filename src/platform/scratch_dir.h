// The private temporary directory of kelpo /check's live test: made below $TMPDIR (an
// absolute path) or /tmp, mode 0700, under a name nobody had; it holds the test's files
// and the work directory it scans, and is removed at the end. Nothing of /check lies
// outside it.
#pragma once

#include <string>
#include <string_view>

namespace kelpo::platform {

struct ScratchDir {
  ScratchDir() = default;
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();  // closes the descriptor; remove_scratch_dir removes the directory

  int fd = -1;
  std::string host;  // its host path
  std::string dos;   // the same in DOS form
};

// Makes the directory; false when none can be made.
bool make_scratch_dir(ScratchDir& dir);

// Writes a file of these bytes in the directory open at `dir_fd` (a new file, mode 0600,
// no link followed); false on any failure.
bool write_file_at(int dir_fd, std::string_view name, std::string_view bytes);

// A new file of the scratch directory open for writing, for a child's output (close-on-
// exec: only the child it is given to gets it); -1 on failure.
int open_scratch_output(const ScratchDir& dir, std::string_view name);

void close_scratch_output(int fd);

// The first line of a file of the scratch directory (without its line end); empty when
// there is none.
std::string first_line_of(const ScratchDir& dir, std::string_view name);

// Removes the files named and then the directory itself; 0, or -1 when it is left.
int remove_scratch_dir(ScratchDir& dir, std::initializer_list<std::string_view> files);

}  // namespace kelpo::platform
