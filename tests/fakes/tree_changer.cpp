// A fake unpacker that changes a tree while KELPO walks it, and then hands the archive to a
// real unpacker. Its arguments are those KELPO gives every unpacker: the slot's parms, the
// archive, the destination. Each parm is one order, carried out in order:
//
//   rm,PATH          remove PATH and everything below it (links removed as links)
//   mkdir,PATH       make the directory PATH (one that exists already will do)
//   file,PATH,TEXT   write TEXT and a line feed into a new file PATH
//   copy,PATH,SRC    copy the file SRC to PATH
//   link,PATH,TARGET make PATH a symbolic link to TARGET
//   mv,FROM,TO       rename FROM to TO
//   exec,PROGRAM     replace this program with PROGRAM -x ARCHIVE DESTINATION
//
// (Commas, since a kelpo.ini value runs from the line's last "=".)
// Without an exec order it ends with exit code 0 after the last order; an order that fails
// ends it with exit code 9.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

void remove_tree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      closedir(d);
    }
    for (const std::string& n : names) remove_tree(path + "/" + n);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// "A,B" gives A and B; B is empty when there is no comma.
std::pair<std::string, std::string> split(const std::string& value) {
  size_t eq = value.find(',');
  if (eq == std::string::npos) return {value, {}};
  return {value.substr(0, eq), value.substr(eq + 1)};
}

bool carry_out(const std::string& order, const std::string& archive, const std::string& dest) {
  auto [verb, rest] = split(order);
  auto [a, b] = split(rest);
  if (verb == "rm") {
    remove_tree(a);
    return true;
  }
  if (verb == "mkdir") return mkdir(a.c_str(), 0755) == 0 || errno == EEXIST;
  if (verb == "file") {
    std::ofstream out(a, std::ios::binary);
    out << b << '\n';
    return static_cast<bool>(out);
  }
  if (verb == "copy") {
    std::ifstream in(b, std::ios::binary);
    std::ofstream out(a, std::ios::binary);
    out << in.rdbuf();
    return static_cast<bool>(out);
  }
  if (verb == "link") return symlink(b.c_str(), a.c_str()) == 0;
  if (verb == "mv") return rename(a.c_str(), b.c_str()) == 0;
  if (verb == "exec") {
    std::vector<std::string> args{a, "-x", archive, dest};
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    execv(a.c_str(), argv.data());
    return false;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 9;
  std::string archive = argv[argc - 2];
  std::string dest = argv[argc - 1];
  for (int i = 1; i < argc - 2; ++i)
    if (!carry_out(argv[i], archive, dest)) {
      std::fprintf(stderr, "tree_changer: order failed: %s\n", argv[i]);
      return 9;
    }
  return 0;
}
