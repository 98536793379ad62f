// A scoped temporary directory for tests, removed with everything below it (write and
// list permissions restored first, links removed as links).
#pragma once

#include <string>
#include <string_view>

namespace kelpo::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // root + "/" + rel
  std::string host(std::string_view rel) const;

 private:
  std::string path_;
};

// A small file system of its own for a test: a tmpfs of `bytes` and `inodes` mounted on a
// new temporary directory, unmounted again at the end. Mounting needs root; where it
// cannot be done, ok() is false and reason() says why, for the test to skip with.
class SmallFs {
 public:
  SmallFs(unsigned long long bytes, unsigned long long inodes);
  ~SmallFs();
  SmallFs(const SmallFs&) = delete;
  SmallFs& operator=(const SmallFs&) = delete;

  bool ok() const { return mounted_; }
  const std::string& reason() const { return reason_; }
  const std::string& path() const { return dir_.path(); }
  std::string host(std::string_view rel) const { return dir_.host(rel); }
  // The file system's free bytes (for an unprivileged user) and free inodes now.
  unsigned long long free_bytes() const;
  unsigned long long free_inodes() const;

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::string reason_;
};

// Small file helpers on host paths; each fails the running test on an error.
void write_file(const std::string& path, std::string_view content);
std::string read_file(const std::string& path);
void make_dirs(const std::string& path);  // like mkdir -p
bool exists(const std::string& path);     // lstat succeeds
void remove_tree(const std::string& path);

// An absolute host path in DOS form ("/tmp/x" -> "C:\tmp\x"), for fixtures that hold
// only plain names.
std::string dos(std::string_view host_path);

}  // namespace kelpo::test
