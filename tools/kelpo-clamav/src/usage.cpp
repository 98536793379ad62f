/*
 * Sorts the arguments into known options and one target, then turns the target's spelling into a
 * host directory. An argument that is neither a known option nor looks like one is taken as the
 * target, so host paths and options can share the leading slash.
 */
#include "usage.h"

#include <sys/stat.h>

#include <array>

#include "platform/dos_path.h"

namespace kelpo::clamav {

namespace {

constexpr std::array<std::string_view, 5> known_options = {"/command", "/nomem", "/noboot",
                                                           "/nofile", "/silent"};

bool is_known_option(std::string_view arg) {
  for (std::string_view option : known_options)
    if (platform::dos_equal_nocase(arg, option)) return true;
  return false;
}

// A host path such as /tmp/x/work begins with "/" as an option does; as in KELPO's own
// option scan, a "/" word is a path when it holds a second "/" or names an existing entry.
bool looks_like_option(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '/' || arg.find('/', 1) != std::string_view::npos)
    return false;
  struct stat st;
  // With lstat a dangling link still counts as an existing entry, hence as a path.
  return ::lstat(std::string(arg).c_str(), &st) != 0;
}

bool is_dos_form(std::string_view path) {
  bool drive = path.size() >= 2 && path[1] == ':' &&
               ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return drive || path.find('\\') != std::string_view::npos;
}

}  // namespace

Call parse_arguments(const std::vector<std::string_view>& args) {
  Call call;
  int targets = 0;
  for (std::string_view arg : args) {
    if (is_known_option(arg)) {
      // The other known options are accepted without effect on the call.
      if (platform::dos_equal_nocase(arg, "/nofile")) call.mode = Mode::memory;
    } else if (looks_like_option(arg)) {
      call.error = "unknown option " + std::string(arg);
      return call;
    } else {
      call.target = std::string(arg);
      ++targets;
    }
  }
  // The memory scan needs a target too: its *.* counts as the one.
  if (targets != 1) {
    call.error = targets == 0 ? "no target given" : "more than one target given";
    return call;
  }
  call.ok = true;
  return call;
}

std::string target_directory(std::string_view target) {
  std::string_view dir = target;
  if (dir.ends_with("*.*")) dir.remove_suffix(3);
  bool root = dir == "/" || dir == "\\" || (dir.size() == 3 && dir[1] == ':');
  if (!root && (dir.ends_with('\\') || dir.ends_with('/'))) dir.remove_suffix(1);
  // A plain *.* is empty by now and means the current directory.
  if (dir.empty()) return ".";
  if (!is_dos_form(dir)) return std::string(dir);
  return platform::dos_to_host(dir).value_or(std::string());
}

}  // namespace kelpo::clamav
