// A fake child program for KELPO's end-to-end tests: it stands in for the scanner and for
// the unpackers. It reads its orders from a control file beside its own executable,
// "<own path>.ctl", one order a line, carried out in order:
//
//   record FILE    append one line to FILE: each argument after argument 0 in brackets
//   print TEXT     write TEXT and a line feed to standard output
//   warn TEXT      write TEXT and a line feed to standard error
//   sleep MS       sleep for MS milliseconds
//   signal N       raise signal N (the default action, e.g. 2 for SIGINT, 9 for SIGKILL)
//   exit N         end with exit code N
//   unpack         act as an unpacker: the second-to-last argument is a text manifest (the
//                  "archive"), the last one the destination directory; the manifest's lines
//                  are carried out below the destination (see below). An archive that
//                  cannot be read ends the program with exit code 9.
//   scan MARKER CODE
//                  act as a scanner: end with exit code CODE when a regular file below the
//                  target (argument 1, a trailing "/*.*" or "\*.*" stripped) holds the text
//                  MARKER; links are never followed. Otherwise go on with the next order.
//   tree FILE      append to FILE what lies below the target (argument 1, as for scan):
//                  one line "f|d|l|p|o RELATIVE-PATH" per entry (file, directory, link,
//                  FIFO, other) in bytewise order, then a line "--"; links never followed.
//   free FILE      append to FILE the free bytes and free inodes of the target's file
//                  system (statvfs, as an unprivileged user may take them): "BYTES INODES".
//
// Without a control file, or after the last order, it ends with exit code 0.
//
// Manifest lines (REL is a path below the destination; in REL and TARGET "%XX" stands for
// the byte of hex value XX, so names may hold blanks, "%" and any other byte; the parent
// directories of REL are made as needed):
//
//   file REL TEXT    a regular file holding TEXT and a line feed
//   dir REL          a directory
//   copy REL SRC     a copy of the file SRC (absolute, or relative to the manifest's
//                    directory), e.g. the manifest of a nested archive
//   link REL TARGET  a symbolic link to TARGET
//   fifo REL         a FIFO
//   readonly REL     write permission taken away (0444 for a file, 0555 for a directory)
//   nolist REL       every permission taken away (0000)
//   deep REL N [NAME] a chain of N directories named NAME ("d" when not given) below REL,
//                    a file "f" at its bottom; made step by step from the directory above,
//                    so it may reach beyond the length of path the host accepts
//   fail N           end at once with exit code N (what was unpacked so far stays)
//   signal N         raise signal N at once, as the order of the control file does
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string own_path() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = '\0';
  return buf;
}

void record(const std::string& file, int argc, char** argv) {
  std::ofstream out(file, std::ios::app | std::ios::binary);
  for (int i = 1; i < argc; ++i) {
    if (i > 1) out << ' ';
    out << '[' << argv[i] << ']';
  }
  out << '\n';
}

std::string decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
      continue;
    }
    out += text[i];
  }
  return out;
}

// Splits "WORD REST" into its first word and the rest.
std::pair<std::string, std::string> first_word(const std::string& line) {
  size_t blank = line.find(' ');
  if (blank == std::string::npos) return {line, ""};
  return {line.substr(0, blank), line.substr(blank + 1)};
}

void make_parents(const std::string& path) {
  for (size_t pos = 1; pos < path.size(); ++pos)
    if (path[pos] == '/') ::mkdir(path.substr(0, pos).c_str(), 0777);
}

std::string read_all(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  std::ostringstream ss;
  if (ok) ss << in.rdbuf();
  return ss.str();
}

bool write_all(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

// A chain of `depth` directories `name`, each made from the one above it.
bool make_deep(const std::string& base, long depth, const std::string& name) {
  ::mkdir(base.c_str(), 0777);
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  for (long i = 0; i < depth; ++i) {
    ::mkdirat(fd, name.c_str(), 0777);
    int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    ::close(fd);
    if (next < 0) return false;
    fd = next;
  }
  int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (file >= 0) ::close(file);
  ::close(fd);
  return file >= 0;
}

// Carries out one manifest line; false for a line that could not be carried out.
bool unpack_line(const std::string& line, const std::string& dest, const std::string& manifest_dir,
                 int& fail_code) {
  auto [order, rest] = first_word(line);
  auto [rel_text, arg] = first_word(rest);
  std::string path = dest + "/" + decode(rel_text);
  if (order == "fail") {
    fail_code = std::atoi(rest.c_str());
    return true;
  }
  if (order == "signal") {
    int sig = std::atoi(rest.c_str());
    signal(sig, SIG_DFL);
    raise(sig);
    return true;
  }
  if (order.empty()) return true;
  make_parents(path);
  if (order == "file") return write_all(path, arg + "\n");
  if (order == "dir") return ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
  if (order == "copy") {
    std::string src = arg.empty() || arg[0] == '/' ? arg : manifest_dir + "/" + arg;
    bool ok = false;
    std::string content = read_all(src, ok);
    return ok && write_all(path, content);
  }
  if (order == "link") return ::symlink(decode(arg).c_str(), path.c_str()) == 0;
  if (order == "fifo") return ::mkfifo(path.c_str(), 0666) == 0;
  if (order == "readonly") {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return false;
    return ::chmod(path.c_str(), S_ISDIR(st.st_mode) ? 0555 : 0444) == 0;
  }
  if (order == "nolist") return ::chmod(path.c_str(), 0) == 0;
  if (order == "deep") {
    auto [count, name] = first_word(arg);
    return make_deep(path, std::atol(count.c_str()), name.empty() ? "d" : name);
  }
  return false;
}

int unpack(int argc, char** argv) {
  if (argc < 3) return 9;
  std::string manifest = argv[argc - 2];
  std::string dest = argv[argc - 1];
  while (dest.size() > 1 && dest.back() == '/') dest.pop_back();
  std::ifstream in(manifest, std::ios::binary);
  if (!in) return 9;
  std::string manifest_dir = manifest.substr(0, manifest.rfind('/') == std::string::npos
                                                    ? 0
                                                    : manifest.rfind('/'));
  if (manifest_dir.empty()) manifest_dir = ".";
  std::string line;
  while (std::getline(in, line)) {
    int fail_code = 0;
    if (!unpack_line(line, dest, manifest_dir, fail_code)) return 8;
    if (fail_code != 0) return fail_code;
  }
  return 0;
}

std::string scan_target(int argc, char** argv) {
  std::string target = argc > 1 ? argv[1] : ".";
  for (const char* tail : {"/*.*", "\\*.*"}) {
    std::string t = tail;
    if (target.size() >= t.size() && target.compare(target.size() - t.size(), t.size(), t) == 0)
      target.erase(target.size() - t.size());
  }
  return target.empty() ? "/" : target;
}

// Visits every entry below the current directory, in bytewise order, never following a
// link. It moves with chdir, one directory open at a time, so a tree of any depth is fine.
template <class Visit>
void walk_here(const std::string& rel, Visit& visit) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(".")) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    std::string path = rel.empty() ? n : rel + "/" + n;
    struct stat st;
    if (::lstat(n.c_str(), &st) != 0) continue;
    visit(n, path, st);
    if (S_ISDIR(st.st_mode) && ::chdir(n.c_str()) == 0) {
      walk_here(path, visit);
      if (::chdir("..") != 0) return;
    }
  }
}

template <class Visit>
void walk_target(const std::string& target, Visit visit) {
  std::string cwd = ".";
  if (char* c = ::getcwd(nullptr, 0)) {
    cwd = c;
    std::free(c);
  }
  if (::chdir(target.c_str()) == 0) walk_here("", visit);
  if (::chdir(cwd.c_str()) != 0) return;
}

bool tree_holds(const std::string& target, const std::string& marker) {
  bool found = false;
  walk_target(target, [&](const std::string& name, const std::string&, const struct stat& st) {
    if (found || !S_ISREG(st.st_mode)) return;
    bool ok = false;
    if (read_all(name, ok).find(marker) != std::string::npos) found = true;
  });
  return found;
}

void write_tree(const std::string& target, const std::string& file) {
  std::string out;
  walk_target(target, [&](const std::string&, const std::string& path, const struct stat& st) {
    char kind = S_ISREG(st.st_mode)    ? 'f'
                : S_ISDIR(st.st_mode)  ? 'd'
                : S_ISLNK(st.st_mode)  ? 'l'
                : S_ISFIFO(st.st_mode) ? 'p'
                                       : 'o';
    out += std::string(1, kind) + " " + path + "\n";
  });
  std::ofstream f(file, std::ios::app | std::ios::binary);
  f << out << "--\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::ifstream ctl(own_path() + ".ctl");
  std::string line;
  while (std::getline(ctl, line)) {
    std::string order = line.substr(0, line.find(' '));
    std::string rest = line.size() > order.size() ? line.substr(order.size() + 1) : "";
    if (order == "record") {
      record(rest, argc, argv);
    } else if (order == "print") {
      std::printf("%s\n", rest.c_str());
      std::fflush(stdout);
    } else if (order == "warn") {
      std::fprintf(stderr, "%s\n", rest.c_str());
    } else if (order == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(rest.c_str())));
    } else if (order == "signal") {
      int sig = std::atoi(rest.c_str());
      signal(sig, SIG_DFL);
      raise(sig);
    } else if (order == "exit") {
      return std::atoi(rest.c_str());
    } else if (order == "unpack") {
      int code = unpack(argc, argv);
      if (code != 0) return code;
    } else if (order == "scan") {
      auto [marker, code] = first_word(rest);
      if (tree_holds(scan_target(argc, argv), marker)) return std::atoi(code.c_str());
    } else if (order == "tree") {
      write_tree(scan_target(argc, argv), rest);
    } else if (order == "free") {
      struct statvfs vfs {};
      if (::statvfs(scan_target(argc, argv).c_str(), &vfs) == 0) {
        std::ofstream f(rest, std::ios::app | std::ios::binary);
        f << static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize << " "
          << static_cast<unsigned long long>(vfs.f_favail) << "\n";
      }
    }
  }
  return 0;
}
