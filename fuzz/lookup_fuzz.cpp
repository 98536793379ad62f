// Fuzzes the lookup of DOS paths on the host and the find listing built on it: drive
// prefixes, both separators, "." and "..", case-insensitive matching, mapped bytes and
// wildcards, over a small fixed tree made at start-up (case twins, names with mapped bytes,
// symbolic links, a link loop). Lookups and listings only read directories and inspect
// entries, so nothing in the tree changes.
//
// Input: byte 0 bits 0-1 choose how the rest is placed (below the tree in DOS form,
// relative to the current directory, after a bare "C:", below the tree in host form), bit 2
// adds a find listing with that path as its pattern, bit 3 lets the listing return
// directories; the rest is the path text, cut at its first NUL as KELPO's zero-terminated
// paths are.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/dos_path.h"
#include "platform/find.h"

namespace {

using namespace kelpo::platform;

struct Tree {
  std::string host;  // absolute host path of the tree's root
  std::string dos;   // the same in DOS form
  std::string cwd;   // host path of the directory relative paths start from
  int home_fd = -1;  // the fuzzer's own current directory, to return to
};

void make_dir(const std::string& path) { FUZZ_REQUIRE(::mkdir(path.c_str(), 0755) == 0); }

void make_file(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  FUZZ_REQUIRE(f != nullptr);
  std::fclose(f);
}

void make_link(const std::string& target, const std::string& path) {
  FUZZ_REQUIRE(::symlink(target.c_str(), path.c_str()) == 0);
}

const Tree& tree() {
  static const Tree t = [] {
    Tree made;
    made.host = kelpo::fuzz::make_process_temp_dir("lookup");
    made.dos = host_path_to_dos(made.host);
    const std::string& r = made.host;
    make_dir(r + "/Dir");
    make_file(r + "/Dir/file.txt");
    make_dir(r + "/Dir/Sub");
    make_dir(r + "/dir");  // a case twin of Dir: the exact spelling must win
    make_file(r + "/dir/Inner.TXT");
    make_file(r + "/Mixed.Case");
    make_file(r + "/MIXED.case");
    make_file(r + "/a\x01" "b");
    make_file(r + "/star*name");
    make_file(r + "/que?ry");
    make_dir(r + "/col:on");
    make_file(r + "/back\\slash");
    make_file(r + "/tab\tname");
    make_file(r + "/.hidden");
    make_file(r + "/dots..");
    make_file(r + "/\xEF\x80\x81");  // a host name's own private-use character
    make_file(r + "/bad\xFF" "utf8");
    make_dir(r + "/deep");
    make_dir(r + "/deep/a");
    make_dir(r + "/deep/a/B");
    make_link("Dir", r + "/link");
    make_link("loop", r + "/loop");
    make_link("/nonexistent-target", r + "/dangling");
    made.cwd = r + "/Dir";
    made.home_fd = ::open(".", O_RDONLY | O_DIRECTORY);
    FUZZ_REQUIRE(made.home_fd >= 0);
    return made;
  }();
  return t;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= text.size()) {
    size_t j = text.find_first_of(separators, i);
    if (j == std::string_view::npos) j = text.size();
    parts.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

bool has_dotdot(std::string_view dos_path) {
  if (dos_path.size() >= 2 && dos_path[1] == ':') dos_path.remove_prefix(2);
  for (std::string_view part : split(dos_path, "\\/"))
    if (part == "..") return true;
  return false;
}

bool starts_below(const std::string& path, const std::string& dir) {
  return path == dir || path.starts_with(dir + "/");
}

// An absolute host path in normal form: "/" alone, or "/" and non-empty components, none
// of them "." or "..".
void check_normal_form(const std::string& host) {
  FUZZ_REQUIRE(!host.empty() && host[0] == '/');
  FUZZ_REQUIRE(host.find('\0') == std::string::npos);
  if (host == "/") return;
  std::vector<std::string_view> parts = split(std::string_view(host).substr(1), "/");
  for (std::string_view part : parts) {
    FUZZ_REQUIRE(!part.empty());
    FUZZ_REQUIRE(part != "." && part != "..");
  }
}

// Without a separator after its optional drive prefix, a path starts at the current
// directory.
bool is_relative(std::string_view dos_path) {
  if (dos_path.size() >= 2 && dos_path[1] == ':') dos_path.remove_prefix(2);
  return dos_path.empty() || (dos_path[0] != '\\' && dos_path[0] != '/');
}

// Every lookup runs with the tree's directory as the current directory.
std::optional<std::string> lookup(const std::string& dos_path) {
  const Tree& t = tree();
  FUZZ_REQUIRE(::chdir(t.cwd.c_str()) == 0);
  std::optional<std::string> host = dos_to_host(dos_path);
  FUZZ_REQUIRE(::fchdir(t.home_fd) == 0);
  return host;
}

bool forbidden_in_dos_name(unsigned char b) {
  return b == '\\' || b == '*' || b == '?' || b == ':' || b < 0x20 || b == 0x7F;
}

std::string_view last_component(std::string_view dos_path) {
  size_t cut = dos_path.find_last_of("\\/");
  std::string_view last = cut == std::string_view::npos ? dos_path : dos_path.substr(cut + 1);
  if (cut == std::string_view::npos && last.size() >= 2 && last[1] == ':') last.remove_prefix(2);
  return last;
}

// A listed name, put in the place of the pattern's last component, names that very entry.
void check_leads_back(const DirEntry& entry, std::string_view pattern) {
  std::string_view dir_part = pattern.substr(0, pattern.size() - last_component(pattern).size());
  std::optional<std::string> host = dos_to_host(std::string(dir_part) + entry.name);
  FUZZ_REQUIRE(host.has_value());
  struct stat st;
  FUZZ_REQUIRE(::lstat(host->c_str(), &st) == 0);
  FUZZ_REQUIRE(host_name_to_dos(host->substr(host->rfind('/') + 1)) == entry.name);
  FUZZ_REQUIRE(host->substr(0, host->rfind('/')) == entry.host_dir ||
               (entry.host_dir == "/" && host->rfind('/') == 0));
}

// A listing returns each name once, in DOS form; with a wildcard only names that match it,
// "." and ".." first and only when directories are asked for; directories only then.
void check_listing(const std::string& pattern, uint8_t mask) {
  FUZZ_REQUIRE(::chdir(tree().cwd.c_str()) == 0);
  std::string_view last = last_component(pattern);
  bool wildcard = last.find_first_of("*?") != std::string_view::npos;
  DirEntry entry;
  std::set<std::string> names;
  size_t count = 0;
  for (int rc = find_first(pattern, entry, mask); rc == 0; rc = find_next(entry)) {
    FUZZ_REQUIRE(++count < 100000);  // a listing ends
    const std::string& name = entry.name;
    FUZZ_REQUIRE(!name.empty());
    FUZZ_REQUIRE(names.insert(name).second || !wildcard);
    bool dots = name == "." || name == "..";
    if (dots) {
      FUZZ_REQUIRE(wildcard && (mask & attr_directory) && entry.attribute == attr_directory);
      FUZZ_REQUIRE(count <= 2 && (name == "." ? count == 1 : count == 2));
    } else {
      for (char c : name) FUZZ_REQUIRE(!forbidden_in_dos_name(static_cast<unsigned char>(c)));
      if (wildcard) FUZZ_REQUIRE(dos_wildcard_match(last, name));
      if (wildcard && starts_below(entry.host_dir, tree().host)) check_leads_back(entry, pattern);
    }
    FUZZ_REQUIRE(entry.attribute == attr_directory || entry.attribute == attr_archive ||
                 entry.attribute == (attr_archive | attr_read_only));
    if (!(mask & attr_directory)) FUZZ_REQUIRE(entry.attribute != attr_directory);
    if (!wildcard) FUZZ_REQUIRE(count == 1);
  }
  FUZZ_REQUIRE(::fchdir(tree().home_fd) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tree();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = kelpo::fuzz::as_bytes(data, size);
  if (input.empty()) return 0;
  int mode = static_cast<unsigned char>(input[0]) % 4;
  std::string rest(input.substr(1));
  rest.resize(rest.find('\0') == std::string::npos ? rest.size() : rest.find('\0'));

  const Tree& t = tree();
  std::string dos_path;
  switch (mode) {
    case 0: dos_path = t.dos + "\\" + rest; break;
    case 1: dos_path = rest; break;
    case 2: dos_path = "C:" + rest; break;
    default: dos_path = t.host + "/" + rest; break;
  }
  bool from_cwd = is_relative(dos_path);
  if (input[0] & 4) check_listing(dos_path, (input[0] & 8) ? attr_directory : 0);

  std::optional<std::string> host = lookup(dos_path);
  FUZZ_REQUIRE(host.has_value() == (dos_path_drive(dos_path) == 2));
  if (!host) return 0;
  check_normal_form(*host);

  if (!has_dotdot(dos_path)) {
    if (mode == 0 || mode == 3) FUZZ_REQUIRE(starts_below(*host, t.host));
    if (from_cwd) FUZZ_REQUIRE(starts_below(*host, t.cwd));
  }

  // The same question gives the same answer, however much the lookup remembered.
  FUZZ_REQUIRE(lookup(dos_path) == host);

  // The answer in DOS form names the same host path again: exact names win. (A wildcard
  // last component is a DOS pattern, not a host name, and has no host name to go back to.)
  std::string_view last = std::string_view(*host).substr(host->rfind('/') + 1);
  if (last.find_first_of("*?") == std::string_view::npos)
    FUZZ_REQUIRE(dos_to_host(host_path_to_dos(*host)) == host);
  return 0;
}
