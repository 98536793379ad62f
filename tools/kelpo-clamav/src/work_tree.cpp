#include "work_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace kelpo::clamav {

namespace {

struct Pending {
  std::string rel;  // below the work directory, "" for itself
  int depth = 0;
};

std::string cannot_read(const std::string& dir, const std::string& rel, int error) {
  std::string path = rel.empty() ? dir : dir + "/" + rel;
  return "cannot read the work directory" + std::string(rel.empty() ? " " : "'s folder ") +
         path + ": " + std::strerror(error);
}

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens one folder below the work directory; only the work directory's own descriptor
// stays open during the walk, so a deep tree needs no descriptor per level.
DIR* open_folder(int root, const std::string& rel) {
  int fd = rel.empty() ? ::dup(root) : open_below(root, rel, folder_flags);
  if (fd < 0) return nullptr;
  DIR* d = ::fdopendir(fd);
  if (!d) ::close(fd);
  return d;
}

// The entry's type without following a link: from the listing where it tells, else lstat.
unsigned char type_of(DIR* d, const dirent* entry, struct stat& st, bool& have_stat) {
  have_stat = false;
  if (entry->d_type != DT_UNKNOWN) return entry->d_type;
  if (::fstatat(::dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  have_stat = true;
  if (S_ISDIR(st.st_mode)) return DT_DIR;
  return S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
}

// Lists one folder: its subfolders go on the stack, its large files into the tree.
bool list_folder(int root, const std::string& dir, const Pending& folder, int dir_levels,
                 long long size_limit, std::vector<Pending>& stack, WorkTree& tree) {
  DIR* d = open_folder(root, folder.rel);
  if (!d) {
    tree.failure = cannot_read(dir, folder.rel, errno);
    return false;
  }
  std::string prefix = folder.rel.empty() ? "" : folder.rel + "/";
  errno = 0;
  while (const dirent* entry = ::readdir(d)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    bool have_stat = false;
    unsigned char type = type_of(d, entry, st, have_stat);
    std::string rel = prefix + std::string(name);
    bool too_long = dir.size() + 1 + rel.size() > engine_path_limit;
    if (type == DT_DIR) {
      int depth = folder.depth + 1;
      if (depth % dir_levels == 0 && !too_long) tree.deep_dirs.push_back(dir + "/" + rel);
      stack.push_back({std::move(rel), depth});
    } else if (type == DT_REG && too_long) {
      tree.long_files.push_back(std::move(rel));
    } else if (type == DT_REG &&
               (have_stat || ::fstatat(::dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)) {
      if (st.st_size >= size_limit) {
        tree.big_files.push_back(dir + "/" + rel);
      } else {
        tree.files_bytes += st.st_size;
        tree.files.push_back(std::move(rel));
      }
    } else {
      tree.only_files_and_folders = false;
    }
    errno = 0;
  }
  int error = errno;
  ::closedir(d);
  if (error != 0) tree.failure = cannot_read(dir, folder.rel, error);
  return error == 0;
}

}  // namespace

int open_below(int root, const std::string& rel, int flags) {
  // A step ends at a separator below the host's limit; no name is longer than NAME_MAX, so
  // a long path always has one.
  constexpr size_t step = PATH_MAX - NAME_MAX - 2;
  int at = root;
  size_t start = 0;
  while (rel.size() - start > step) {
    size_t cut = rel.rfind('/', start + step);
    if (cut == std::string::npos || cut <= start) {
      if (at != root) ::close(at);
      errno = ENAMETOOLONG;
      return -1;
    }
    int next = ::openat(at, rel.substr(start, cut - start).c_str(), folder_flags);
    int error = errno;
    if (at != root) ::close(at);
    if (next < 0) {
      errno = error;
      return -1;
    }
    at = next;
    start = cut + 1;
  }
  int fd = ::openat(at, rel.c_str() + start, flags);
  int error = errno;
  if (at != root) ::close(at);
  errno = error;
  return fd;
}

WorkTree survey_work_tree(const std::string& dir, int dir_levels, long long size_limit) {
  WorkTree tree;
  dir_levels = std::max(dir_levels, 1);
  int root = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    tree.failure = cannot_read(dir, "", errno);
    return tree;
  }
  std::vector<Pending> stack{{"", 0}};
  while (!stack.empty()) {
    Pending folder = std::move(stack.back());
    stack.pop_back();
    if (!list_folder(root, dir, folder, dir_levels, size_limit, stack, tree)) break;
  }
  ::close(root);
  std::sort(tree.deep_dirs.begin(), tree.deep_dirs.end());
  std::sort(tree.big_files.begin(), tree.big_files.end());
  std::sort(tree.files.begin(), tree.files.end());
  std::sort(tree.long_files.begin(), tree.long_files.end());
  return tree;
}

}  // namespace kelpo::clamav
