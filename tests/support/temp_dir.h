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
