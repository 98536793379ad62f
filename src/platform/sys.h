// Thin wrappers over the few POSIX calls that KELPO's platform layer makes.
//
// Every call that touches the file system or starts a process goes through one of these,
// so that a test build can link a fault-injecting sys file in place of sys_posix.cpp and
// fail the Nth call of a kind with a chosen errno. Each wrapper has the POSIX call's own
// contract: the result and errno are exactly those of the call it wraps.
#pragma once

#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

#include <cstdint>

namespace kelpo::sys {

int open(const char* path, int flags, mode_t mode = 0);
ssize_t read(int fd, void* buf, size_t count);
ssize_t write(int fd, const void* buf, size_t count);
int close(int fd);
DIR* opendir(const char* path);
struct dirent* readdir(DIR* dir);
int closedir(DIR* dir);
// A listing's own read of a directory descriptor, without a DIR stream (find.cpp).
ssize_t getdents64(int fd, void* buf, size_t count);
off_t lseek(int fd, off_t offset, int whence);
int fstatfs(int fd, struct statfs* st);
int lstat(const char* path, struct stat* st);
int fstat(int fd, struct stat* st);
int fstatat(int dir_fd, const char* name, struct stat* st, int flags);
int stat(const char* path, struct stat* st);
// The calls relative to an open directory, by which everything below the work directory
// is reached.
int openat(int dir_fd, const char* name, int flags, mode_t mode = 0);
DIR* fdopendir(int fd);
int mkdirat(int dir_fd, const char* name, mode_t mode);
int unlinkat(int dir_fd, const char* name, int flags);
int fchmodat(int dir_fd, const char* name, mode_t mode, int flags);
int fchmod(int fd, mode_t mode);
ssize_t readlinkat(int dir_fd, const char* name, char* buf, size_t size);
int flock(int fd, int operation);
// Notices of the entries made in a directory while a listing of it runs (find.cpp).
int inotify_init1(int flags);
int inotify_add_watch(int fd, const char* path, uint32_t mask);
int inotify_rm_watch(int fd, int wd);
// The work directory's mark (work_dir.h).
int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags);
ssize_t fgetxattr(int fd, const char* name, void* value, size_t size);
// Whether KELPO's user could make an entry in a directory (kelpo /check, which makes none).
int faccessat(int dir_fd, const char* name, int mode, int flags);
// kelpo /check's private temporary directory (scratch_dir.h).
char* mkdtemp(char* pattern);
// The anonymous file of a child's notes channel (core/companion_note.h).
int memfd_create(const char* name, unsigned int flags);
// The two ways of copying a file inside the kernel: a reflink of the whole file
// (ioctl FICLONE: the copy shares the source's blocks until either is written), and
// copy_file_range, which the file system may serve by sharing blocks as well.
int ficlone(int dest_fd, int src_fd);
ssize_t copy_file_range(int fd_in, off_t* off_in, int fd_out, off_t* off_out, size_t len,
                        unsigned int flags);
int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attr, char* const argv[], char* const envp[]);

}  // namespace kelpo::sys
