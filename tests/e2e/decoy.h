// A decoy tree beside the work directory, and a snapshot of a tree, so a test can show
// that nothing outside the work directory changed: every entry's kind, mode, content and
// link target before and after. Header only, for the unit and the end-to-end tests alike.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kelpo::test {

using Snapshot = std::map<std::string, std::string>;

inline void snapshot_into(const std::string& root, const std::string& rel, Snapshot& out) {
  std::string path = rel.empty() ? root : root + "/" + rel;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  std::string mode = std::to_string(st.st_mode & 07777);
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> buf(4096);
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    out[rel] = "link -> " + std::string(buf.data(), n > 0 ? static_cast<size_t>(n) : 0);
  } else if (S_ISREG(st.st_mode)) {
    out[rel] = "file " + mode + " " + read_file(path);
  } else if (S_ISDIR(st.st_mode)) {
    out[rel] = "dir " + mode;
    std::vector<std::string> names;
    if (DIR* d = ::opendir(path.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      ::closedir(d);
    }
    for (const std::string& n : names) snapshot_into(root, rel.empty() ? n : rel + "/" + n, out);
  } else {
    out[rel] = "other " + mode;
  }
}

// Every entry below `root` (the root itself under ""), links never followed.
inline Snapshot snapshot(const std::string& root) {
  Snapshot out;
  snapshot_into(root, "", out);
  return out;
}

// Files, a subdirectory, a read-only file, a read-only directory, a FIFO and a link, each
// an easy victim for a walk that strays out of the work directory.
inline void plant_decoy(const std::string& root) {
  make_dirs(root + "/sub/deeper");
  write_file(root + "/keep.txt", "decoy file\n");
  write_file(root + "/ARCHIVE.ZIP", "decoy archive\n");
  write_file(root + "/sub/deeper/inner.txt", "decoy inner\n");
  write_file(root + "/readonly.txt", "decoy read-only\n");
  ::chmod((root + "/readonly.txt").c_str(), 0444);
  make_dirs(root + "/lockeddir");
  write_file(root + "/lockeddir/held.txt", "decoy held\n");
  ::chmod((root + "/lockeddir").c_str(), 0555);
  ::mkfifo((root + "/pipe").c_str(), 0644);
  ::symlink("keep.txt", (root + "/link").c_str());
}

}  // namespace kelpo::test

namespace kelpo::test {

inline std::string current_dir() {
  char* c = ::getcwd(nullptr, 0);
  std::string out = c ? c : "/";
  std::free(c);
  return out;
}

// A chain of `depth` directories `name` below `base`, a file "f" at its bottom; made step by
// step from the directory above, so it may reach beyond the path length the host accepts.
inline void make_deep_chain(const std::string& base, int depth, const std::string& name = "d") {
  make_dirs(base);
  std::string cwd = current_dir();
  if (::chdir(base.c_str()) != 0) return;
  for (int i = 0; i < depth; ++i)
    if (::mkdir(name.c_str(), 0777) != 0 || ::chdir(name.c_str()) != 0) break;
  write_file("f", "bottom\n");
  if (::chdir(cwd.c_str()) != 0) return;
}

// Removes the tree below the current directory, moving with chdir so that its depth does
// not matter; links are removed as links.
inline void remove_here() {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(".")) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  for (const std::string& n : names) {
    struct stat st;
    if (::lstat(n.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      ::chmod(n.c_str(), 0700);
      if (::chdir(n.c_str()) != 0) continue;
      remove_here();
      if (::chdir("..") != 0) return;
      ::rmdir(n.c_str());
    } else {
      ::unlink(n.c_str());
    }
  }
}

// Empties `path` whatever its depth (the temporary folder's own clean-up takes whole paths).
inline void remove_deep(const std::string& path) {
  std::string cwd = current_dir();
  if (::chdir(path.c_str()) == 0) remove_here();
  if (::chdir(cwd.c_str()) != 0) return;
}

}  // namespace kelpo::test
