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
#include <sys/types.h>

namespace kelpo::sys {

int open(const char* path, int flags, mode_t mode = 0);
ssize_t read(int fd, void* buf, size_t count);
ssize_t write(int fd, const void* buf, size_t count);
int close(int fd);
DIR* opendir(const char* path);
struct dirent* readdir(DIR* dir);
int closedir(DIR* dir);
int lstat(const char* path, struct stat* st);
int fstat(int fd, struct stat* st);
int fstatat(int dir_fd, const char* name, struct stat* st, int flags);
int stat(const char* path, struct stat* st);
int mkdir(const char* path, mode_t mode);
int rmdir(const char* path);
int unlink(const char* path);
int chmod(const char* path, mode_t mode);
int flock(int fd, int operation);
int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attr, char* const argv[], char* const envp[]);

}  // namespace kelpo::sys
