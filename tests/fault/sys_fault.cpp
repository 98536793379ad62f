// The platform's POSIX call wrappers with fault injection, linked into kelpo_fault in
// place of sys_posix.cpp. Every call passes through to the real one unless the plan in the
// environment variable KELPO_FAULT says that this call of its kind fails:
//
//   KELPO_FAULT=ITEM[,ITEM...]   ITEM = KIND:N:ERRNO   the Nth call of KIND fails
//                                       KIND:N+:ERRNO  every call of KIND from the Nth on
//
// KIND is the wrapper's name (open, read, write, close, opendir, readdir, closedir,
// getdents64, lseek, fstatfs, lstat, stat, fstat, fstatat, openat, fdopendir, mkdirat,
// unlinkat, fchmodat, fchmod, readlinkat, flock, ficlone, copy_file_range, memfd_create,
// fsetxattr, fgetxattr, faccessat, mkdtemp, posix_spawn, inotify_init1, inotify_add_watch,
// inotify_rm_watch), N counts from 1, and ERRNO is a name such as ENOSPC or a number. A
// failing call does what the real call does on that error:
// -1 (nullptr for opendir, fdopendir and readdir) with errno set, or the error number itself for
// posix_spawn. close and closedir release the descriptor as the host does even when they
// fail. The plan is read once, when the program starts.
//
// On standard error, which KELPO itself never writes to, the file reports each fault as it
// fires ("kelpo_fault: mkdir call 1 fails with ENOSPC") and, at exit, how many calls of
// each kind the run made ("kelpo_fault: calls open=3 read=4 ..."), so that a test can tell
// that its fault was reached and choose which calls to fail. With KELPO_FAULT_TRACE set it
// also reports every call, numbered within its kind, with its path or descriptor
// ("kelpo_fault: trace open 1 /tmp/x/kelpo.ini"; a call relative to a directory gives the
// name only: "kelpo_fault: trace mkdirat 1 WORK"). A plan that cannot be read ends the
// program with exit code 125 before it does anything.
//
//   KELPO_FAULT_HOLD=KIND:N:PREFIX   the Nth call of KIND waits before it is made
//
// holds the run at that call, so that a test can change the tree at that very moment: the
// call creates the file PREFIX.reached (the test learns that the run is there) and then
// reads the FIFO PREFIX.go to its end (the test lets the run go on by opening it for
// writing and closing it).
//
// Each function is defined by its qualified name, so one whose declaration in sys.h has
// changed does not compile, and one that sys.h gained and this file lacks leaves kelpo_fault
// without a definition: the link fails instead of the fault build passing silently.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <spawn.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/xattr.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys.h"

namespace {

enum Kind {
  k_open, k_read, k_write, k_close, k_opendir, k_readdir, k_closedir, k_getdents64, k_lseek,
  k_fstatfs, k_lstat, k_stat,
  k_fstat, k_fstatat, k_openat, k_fdopendir, k_mkdirat, k_unlinkat, k_fchmodat, k_fchmod,
  k_readlinkat, k_flock, k_ficlone, k_copy_file_range, k_memfd_create, k_fsetxattr,
  k_fgetxattr, k_faccessat, k_mkdtemp, k_posix_spawn, k_inotify_init1, k_inotify_add_watch,
  k_inotify_rm_watch, kind_count
};

constexpr std::array<std::string_view, kind_count> kind_names = {
    "open",     "read",     "write",     "close",    "opendir",  "readdir",
    "closedir", "getdents64", "lseek",   "fstatfs",  "lstat",    "stat",      "fstat",    "fstatat",  "openat",
    "fdopendir", "mkdirat", "unlinkat",  "fchmodat", "fchmod",   "readlinkat",
    "flock",    "ficlone",  "copy_file_range", "memfd_create", "fsetxattr", "fgetxattr",
    "faccessat", "mkdtemp", "posix_spawn", "inotify_init1", "inotify_add_watch",
    "inotify_rm_watch"};

struct ErrnoName {
  std::string_view name;
  int value;
};

constexpr ErrnoName errno_names[] = {
    {"EPERM", EPERM},     {"ENOENT", ENOENT},   {"EINTR", EINTR},         {"EIO", EIO},
    {"E2BIG", E2BIG},     {"ENOEXEC", ENOEXEC}, {"EBADF", EBADF},         {"EAGAIN", EAGAIN},
    {"ENOMEM", ENOMEM},   {"EACCES", EACCES},   {"EFAULT", EFAULT},       {"EBUSY", EBUSY},
    {"EEXIST", EEXIST},   {"EXDEV", EXDEV},     {"ENOTDIR", ENOTDIR},     {"EISDIR", EISDIR},
    {"EINVAL", EINVAL},   {"ENFILE", ENFILE},   {"EMFILE", EMFILE},       {"ETXTBSY", ETXTBSY},
    {"EFBIG", EFBIG},     {"ENOSPC", ENOSPC},   {"EROFS", EROFS},         {"EMLINK", EMLINK},
    {"ELOOP", ELOOP},     {"EDQUOT", EDQUOT},   {"ENAMETOOLONG", ENAMETOOLONG},
    {"ENOTEMPTY", ENOTEMPTY}, {"ESTALE", ESTALE}, {"ENOLCK", ENOLCK}, {"EWOULDBLOCK", EWOULDBLOCK},
    {"ENOSYS", ENOSYS},   {"EOPNOTSUPP", EOPNOTSUPP}, {"ENOTSUP", ENOTSUP}, {"ENODATA", ENODATA},
};

struct Fault {
  int kind;
  long first;   // the first call that fails, counting from 1
  bool onward;  // every call from `first` on, not `first` alone
  int error;
};

// A call that waits for the test (KELPO_FAULT_HOLD).
struct Hold {
  int kind = -1;
  long nth = 0;
  std::string prefix;
};

struct Plan {
  std::vector<Fault> faults;
  Hold hold;
  bool trace = false;
  std::array<long, kind_count> calls{};
};

void say(std::string_view text) {
  // Straight to the descriptor: stdio's buffer is KELPO's, and this must not go through
  // the wrappers it reports on.
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

std::string errno_text(int error) {
  for (const ErrnoName& e : errno_names)
    if (e.value == error) return std::string(e.name);
  return std::to_string(error);
}

[[noreturn]] void bad_plan(std::string_view item) {
  say("kelpo_fault: cannot read KELPO_FAULT item \"");
  say(item);
  say("\" (KIND:N:ERRNO or KIND:N+:ERRNO)\n");
  ::_exit(125);
}

bool parse_number(std::string_view text, long& out) {
  if (text.empty() || text.size() > 9) return false;
  out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

Fault parse_item(std::string_view item) {
  size_t c1 = item.find(':');
  size_t c2 = c1 == std::string_view::npos ? c1 : item.find(':', c1 + 1);
  if (c2 == std::string_view::npos) bad_plan(item);
  std::string_view kind = item.substr(0, c1);
  std::string_view nth = item.substr(c1 + 1, c2 - c1 - 1);
  std::string_view error = item.substr(c2 + 1);

  Fault f{-1, 0, false, 0};
  for (int k = 0; k < kind_count; ++k)
    if (kind_names[static_cast<size_t>(k)] == kind) f.kind = k;
  if (nth.ends_with('+')) {
    f.onward = true;
    nth.remove_suffix(1);
  }
  long number = 0;
  for (const ErrnoName& e : errno_names)
    if (e.name == error) f.error = e.value;
  if (f.error == 0 && parse_number(error, number)) f.error = static_cast<int>(number);
  if (f.kind < 0 || !parse_number(nth, f.first) || f.first < 1 || f.error <= 0) bad_plan(item);
  return f;
}

void report_counts();

Plan read_plan() {
  Plan plan;
  const char* env = std::getenv("KELPO_FAULT");
  std::string_view text = env ? env : "";
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    if (!item.empty()) plan.faults.push_back(parse_item(item));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  plan.trace = std::getenv("KELPO_FAULT_TRACE") != nullptr;
  if (const char* hold = std::getenv("KELPO_FAULT_HOLD")) {
    std::string_view text = hold;
    size_t c1 = text.find(':');
    size_t c2 = c1 == std::string_view::npos ? c1 : text.find(':', c1 + 1);
    if (c2 == std::string_view::npos) bad_plan(text);
    for (int k = 0; k < kind_count; ++k)
      if (kind_names[static_cast<size_t>(k)] == text.substr(0, c1)) plan.hold.kind = k;
    plan.hold.prefix = std::string(text.substr(c2 + 1));
    if (plan.hold.kind < 0 || !parse_number(text.substr(c1 + 1, c2 - c1 - 1), plan.hold.nth) ||
        plan.hold.prefix.empty())
      bad_plan(text);
  }
  std::atexit(report_counts);
  return plan;
}

// Never destroyed: the count report at exit still reads it.
Plan& plan() {
  static Plan& p = *new Plan(read_plan());
  return p;
}

void report_counts() {
  std::string line = "kelpo_fault: calls";
  for (int k = 0; k < kind_count; ++k)
    line += " " + std::string(kind_names[static_cast<size_t>(k)]) + "=" +
            std::to_string(plan().calls[static_cast<size_t>(k)]);
  say(line + "\n");
}

// Read at start-up, so a plan that cannot be read stops the run before it does anything.
[[maybe_unused]] const bool plan_read_at_start = (plan(), true);

// The hold of KELPO_FAULT_HOLD: made known by a file, released through a FIFO.
void wait_for_test(const std::string& prefix) {
  int reached = ::open((prefix + ".reached").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (reached >= 0) ::close(reached);
  int go = ::open((prefix + ".go").c_str(), O_RDONLY);
  if (go < 0) return;
  char buf[64];
  while (::read(go, buf, sizeof buf) > 0) {
  }
  ::close(go);
}

// Counts the call and returns the errno it is to fail with, or 0 to pass it through.
int fault_for(int kind, std::string_view what = {}) {
  Plan& p = plan();
  long n = ++p.calls[static_cast<size_t>(kind)];
  if (p.trace)
    say("kelpo_fault: trace " + std::string(kind_names[static_cast<size_t>(kind)]) + " " +
        std::to_string(n) + " " + std::string(what) + "\n");
  if (p.hold.kind == kind && p.hold.nth == n) wait_for_test(p.hold.prefix);
  for (const Fault& f : p.faults) {
    if (f.kind != kind || n < f.first || (!f.onward && n != f.first)) continue;
    say("kelpo_fault: " + std::string(kind_names[static_cast<size_t>(kind)]) + " call " +
        std::to_string(n) + " fails with " + errno_text(f.error) + "\n");
    return f.error;
  }
  return 0;
}

template <typename T>
T fail_with(int error, T result) {
  errno = error;
  return result;
}

}  // namespace

int kelpo::sys::open(const char* path, int flags, mode_t mode) {
  if (int e = fault_for(k_open, path)) return fail_with(e, -1);
  return ::open(path, flags, mode);
}

ssize_t kelpo::sys::read(int fd, void* buf, size_t count) {
  if (int e = fault_for(k_read, std::to_string(fd))) return fail_with<ssize_t>(e, -1);
  return ::read(fd, buf, count);
}

ssize_t kelpo::sys::write(int fd, const void* buf, size_t count) {
  if (int e = fault_for(k_write, std::to_string(fd))) return fail_with<ssize_t>(e, -1);
  return ::write(fd, buf, count);
}

int kelpo::sys::close(int fd) {
  int e = fault_for(k_close, std::to_string(fd));
  int rc = ::close(fd);  // the host releases the descriptor whatever close reports
  return e ? fail_with(e, -1) : rc;
}

DIR* kelpo::sys::opendir(const char* path) {
  if (int e = fault_for(k_opendir, path)) return fail_with<DIR*>(e, nullptr);
  return ::opendir(path);
}

struct dirent* kelpo::sys::readdir(DIR* dir) {
  if (int e = fault_for(k_readdir)) return fail_with<struct dirent*>(e, nullptr);
  return ::readdir(dir);
}

int kelpo::sys::closedir(DIR* dir) {
  int e = fault_for(k_closedir);
  int rc = ::closedir(dir);
  return e ? fail_with(e, -1) : rc;
}

ssize_t kelpo::sys::getdents64(int fd, void* buf, size_t count) {
  if (int e = fault_for(k_getdents64, std::to_string(fd))) return fail_with<ssize_t>(e, -1);
  return ::getdents64(fd, buf, count);
}

off_t kelpo::sys::lseek(int fd, off_t offset, int whence) {
  if (int e = fault_for(k_lseek, std::to_string(fd))) return fail_with<off_t>(e, -1);
  return ::lseek(fd, offset, whence);
}

int kelpo::sys::fstatfs(int fd, struct statfs* st) {
  if (int e = fault_for(k_fstatfs, std::to_string(fd))) return fail_with(e, -1);
  return ::fstatfs(fd, st);
}

int kelpo::sys::lstat(const char* path, struct stat* st) {
  if (int e = fault_for(k_lstat, path)) return fail_with(e, -1);
  return ::lstat(path, st);
}

int kelpo::sys::stat(const char* path, struct stat* st) {
  if (int e = fault_for(k_stat, path)) return fail_with(e, -1);
  return ::stat(path, st);
}

int kelpo::sys::fstat(int fd, struct stat* st) {
  if (int e = fault_for(k_fstat, std::to_string(fd))) return fail_with(e, -1);
  return ::fstat(fd, st);
}

int kelpo::sys::fstatat(int dir_fd, const char* name, struct stat* st, int flags) {
  if (int e = fault_for(k_fstatat, name)) return fail_with(e, -1);
  return ::fstatat(dir_fd, name, st, flags);
}

int kelpo::sys::openat(int dir_fd, const char* name, int flags, mode_t mode) {
  if (int e = fault_for(k_openat, name)) return fail_with(e, -1);
  return ::openat(dir_fd, name, flags, mode);
}

DIR* kelpo::sys::fdopendir(int fd) {
  if (int e = fault_for(k_fdopendir, std::to_string(fd))) return fail_with<DIR*>(e, nullptr);
  return ::fdopendir(fd);
}

int kelpo::sys::mkdirat(int dir_fd, const char* name, mode_t mode) {
  if (int e = fault_for(k_mkdirat, name)) return fail_with(e, -1);
  return ::mkdirat(dir_fd, name, mode);
}

int kelpo::sys::unlinkat(int dir_fd, const char* name, int flags) {
  if (int e = fault_for(k_unlinkat, name)) return fail_with(e, -1);
  return ::unlinkat(dir_fd, name, flags);
}

int kelpo::sys::fchmodat(int dir_fd, const char* name, mode_t mode, int flags) {
  if (int e = fault_for(k_fchmodat, name)) return fail_with(e, -1);
  return ::fchmodat(dir_fd, name, mode, flags);
}

int kelpo::sys::fchmod(int fd, mode_t mode) {
  if (int e = fault_for(k_fchmod, std::to_string(fd))) return fail_with(e, -1);
  return ::fchmod(fd, mode);
}

ssize_t kelpo::sys::readlinkat(int dir_fd, const char* name, char* buf, size_t size) {
  if (int e = fault_for(k_readlinkat, name)) return fail_with<ssize_t>(e, -1);
  return ::readlinkat(dir_fd, name, buf, size);
}

int kelpo::sys::inotify_init1(int flags) {
  if (int e = fault_for(k_inotify_init1, std::to_string(flags))) return fail_with(e, -1);
  return ::inotify_init1(flags);
}

int kelpo::sys::inotify_add_watch(int fd, const char* path, uint32_t mask) {
  if (int e = fault_for(k_inotify_add_watch, path)) return fail_with(e, -1);
  return ::inotify_add_watch(fd, path, mask);
}

int kelpo::sys::inotify_rm_watch(int fd, int wd) {
  if (int e = fault_for(k_inotify_rm_watch, std::to_string(wd))) return fail_with(e, -1);
  return ::inotify_rm_watch(fd, wd);
}

int kelpo::sys::flock(int fd, int operation) {
  if (int e = fault_for(k_flock, std::to_string(fd))) return fail_with(e, -1);
  return ::flock(fd, operation);
}

int kelpo::sys::memfd_create(const char* name, unsigned int flags) {
  if (int e = fault_for(k_memfd_create, name)) return fail_with(e, -1);
  return ::memfd_create(name, flags);
}

int kelpo::sys::ficlone(int dest_fd, int src_fd) {
  if (int e = fault_for(k_ficlone, std::to_string(dest_fd))) return fail_with(e, -1);
  return ::ioctl(dest_fd, FICLONE, src_fd);
}

ssize_t kelpo::sys::copy_file_range(int fd_in, off_t* off_in, int fd_out, off_t* off_out,
                                    size_t len, unsigned int flags) {
  if (int e = fault_for(k_copy_file_range, std::to_string(fd_out)))
    return fail_with<ssize_t>(e, -1);
  return ::copy_file_range(fd_in, off_in, fd_out, off_out, len, flags);
}

int kelpo::sys::fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  if (int e = fault_for(k_fsetxattr, std::to_string(fd))) return fail_with(e, -1);
  return ::fsetxattr(fd, name, value, size, flags);
}

ssize_t kelpo::sys::fgetxattr(int fd, const char* name, void* value, size_t size) {
  if (int e = fault_for(k_fgetxattr, std::to_string(fd))) return fail_with<ssize_t>(e, -1);
  return ::fgetxattr(fd, name, value, size);
}

int kelpo::sys::faccessat(int dir_fd, const char* name, int mode, int flags) {
  if (int e = fault_for(k_faccessat, name)) return fail_with(e, -1);
  return ::faccessat(dir_fd, name, mode, flags);
}

char* kelpo::sys::mkdtemp(char* pattern) {
  if (int e = fault_for(k_mkdtemp, pattern)) return fail_with<char*>(e, nullptr);
  return ::mkdtemp(pattern);
}

int kelpo::sys::posix_spawn(pid_t* pid, const char* path,
                            const posix_spawn_file_actions_t* actions,
                            const posix_spawnattr_t* attr, char* const argv[],
                            char* const envp[]) {
  // posix_spawn reports its error as its result and leaves errno alone.
  if (int e = fault_for(k_posix_spawn, path)) return e;
  return ::posix_spawn(pid, path, actions, attr, argv, envp);
}
