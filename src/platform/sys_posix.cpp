/*
 * Forwards each wrapper to a host call and passes arguments, result and errno through untouched.
 * Nothing here retries an interrupted call, completes a short transfer or keeps state, so callers
 * such as write_file_at loop themselves. The leading :: is needed: without it, open would find the
 * wrapper in this namespace and call itself without end.
 */
#include "platform/sys.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kelpo::sys {

int open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t read(int fd, void* buf, size_t count) { return ::read(fd, buf, count); }
ssize_t write(int fd, const void* buf, size_t count) { return ::write(fd, buf, count); }
int close(int fd) { return ::close(fd); }
DIR* opendir(const char* path) { return ::opendir(path); }
// Null means either the end or a failure; a caller can tell them apart only by clearing errno
// first.
struct dirent* readdir(DIR* dir) { return ::readdir(dir); }
int closedir(DIR* dir) { return ::closedir(dir); }
ssize_t getdents64(int fd, void* buf, size_t count) { return ::getdents64(fd, buf, count); }
off_t lseek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int fstatfs(int fd, struct statfs* st) { return ::fstatfs(fd, st); }
int lstat(const char* path, struct stat* st) { return ::lstat(path, st); }
int stat(const char* path, struct stat* st) { return ::stat(path, st); }
int fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int fstatat(int dir_fd, const char* name, struct stat* st, int flags) {
  return ::fstatat(dir_fd, name, st, flags);
}
int openat(int dir_fd, const char* name, int flags, mode_t mode) {
  return ::openat(dir_fd, name, flags, mode);
}
// On success the stream owns fd: closedir closes it, and the caller must not close it as well.
DIR* fdopendir(int fd) { return ::fdopendir(fd); }
int mkdirat(int dir_fd, const char* name, mode_t mode) { return ::mkdirat(dir_fd, name, mode); }
int unlinkat(int dir_fd, const char* name, int flags) { return ::unlinkat(dir_fd, name, flags); }
int fchmodat(int dir_fd, const char* name, mode_t mode, int flags) {
  return ::fchmodat(dir_fd, name, mode, flags);
}
int fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
// The bytes in buf get no terminating null, and a result equal to size may be a cut target.
ssize_t readlinkat(int dir_fd, const char* name, char* buf, size_t size) {
  return ::readlinkat(dir_fd, name, buf, size);
}
int flock(int fd, int operation) { return ::flock(fd, operation); }
int inotify_init1(int flags) { return ::inotify_init1(flags); }
int inotify_add_watch(int fd, const char* path, uint32_t mask) {
  return ::inotify_add_watch(fd, path, mask);
}
int inotify_rm_watch(int fd, int wd) { return ::inotify_rm_watch(fd, wd); }
int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  return ::fsetxattr(fd, name, value, size, flags);
}
ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) {
  return ::fgetxattr(fd, name, value, size);
}
int faccessat(int dir_fd, const char* name, int mode, int flags) {
  return ::faccessat(dir_fd, name, mode, flags);
}
char* mkdtemp(char* pattern) { return ::mkdtemp(pattern); }
int memfd_create(const char* name, unsigned int flags) { return ::memfd_create(name, flags); }
// The destination comes first here, whereas copy_file_range takes the source first.
int ficlone(int dest_fd, int src_fd) { return ::ioctl(dest_fd, FICLONE, src_fd); }
// May copy fewer than len bytes, so a caller that needs them all must loop on the result.
ssize_t copy_file_range(int fd_in, off_t* off_in, int fd_out, off_t* off_out, size_t len,
                        unsigned int flags) {
  return ::copy_file_range(fd_in, off_in, fd_out, off_out, len, flags);
}
// A failure comes back as the error number itself, not as -1 with errno, so a caller tests for
// nonzero.
int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  return ::posix_spawn(pid, path, actions, attr, argv, envp);
}

}  // namespace kelpo::sys
