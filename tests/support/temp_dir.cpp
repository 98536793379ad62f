/*
 * Makes real files and directories for tests and clears them away again. TempDir creates a
 * directory of its own and its destructor hands it to remove_tree. SmallFs mounts a tmpfs on a
 * TempDir it holds as a member, so its destructor body unmounts before that member deletes the
 * directory. The free functions work on host paths, and dos gives such a path its DOS spelling.
 */
#include "support/temp_dir.h"

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kelpo::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp writes the final name over the X characters, so it
  // needs this string's own buffer.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kelpo-test-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  // Resolve symlinks (e.g. /tmp -> /private/tmp) so paths compare as the program sees them.
  char* real = realpath(tmpl.c_str(), nullptr);
  // If the path cannot be resolved, the unresolved one is used.
  path_ = real ? real : tmpl;
  std::free(real);
}

TempDir::~TempDir() { remove_tree(path_); }

SmallFs::SmallFs(unsigned long long bytes, unsigned long long inodes) {
  // A failure here or in mount does not throw: mounted_ stays false and reason_ says why.
  if (::geteuid() != 0) {
    reason_ = "a small file system of the test's own is mounted only by root";
    return;
  }
  const std::string options = "size=" + std::to_string(bytes) + ",nr_inodes=" +
                              std::to_string(inodes) + ",mode=0755";
  if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    reason_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

SmallFs::~SmallFs() {
  // MNT_DETACH takes the mount out of the tree at once even if a file on it is still open, so the
  // directory below can then be removed.
  if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

unsigned long long SmallFs::free_bytes() const {
  struct statvfs vfs {};
  if (::statvfs(dir_.path().c_str(), &vfs) != 0) return 0;
  // f_bavail counts blocks of f_frsize bytes, not of f_bsize.
  return static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
}

unsigned long long SmallFs::free_inodes() const {
  struct statvfs vfs {};
  if (::statvfs(dir_.path().c_str(), &vfs) != 0) return 0;
  return vfs.f_favail;
}

std::string TempDir::host(std::string_view rel) const {
  return path_ + "/" + std::string(rel);
}

void write_file(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void make_dirs(const std::string& path) {
  // Starts at 1 to pass over a leading slash: "/a/b" makes "/a" at position 2 and "/a/b" at
  // position 4, the end. A part that already exists is accepted.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos == path.size() || path[pos] == '/') {
      std::string part = path.substr(0, pos);
      if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
        throw std::runtime_error("mkdir failed: " + part);
    }
  }
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling link exists too.
  return ::lstat(path.c_str(), &st) == 0;
}

void remove_tree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  // A link to a directory is not a directory to lstat, so it is unlinked and its target is left
  // alone. A real directory gets mode 0700 first, as a test may have taken away the rights needed
  // to list and empty it.
  if (S_ISDIR(st.st_mode)) {
    ::chmod(path.c_str(), 0700);
    if (DIR* d = ::opendir(path.c_str())) {
      while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        remove_tree(path + "/" + e->d_name);
      }
      ::closedir(d);
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

std::string dos(std::string_view host_path) {
  std::string out = "C:";
  for (char c : host_path) out += (c == '/') ? '\\' : c;
  // An empty path would leave a bare "C:", which in DOS means the drive's current directory, not
  // its root.
  if (out == "C:") out += '\\';
  return out;
}

}  // namespace kelpo::test
