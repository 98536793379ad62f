#include "diagnosis.h"

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "clamd_socket.h"

namespace kelpo::clamav {

namespace {

// The name endings of the files ClamAV loads from a database folder.
constexpr std::array<std::string_view, 37> database_endings = {
    ".cvd", ".cld", ".cud", ".hdb", ".hdu", ".hsb", ".hsu", ".mdb", ".mdu", ".msb",
    ".msu", ".ndb", ".ndu", ".ldb", ".ldu", ".sdb", ".zmd", ".rmd", ".idb", ".fp",
    ".sfp", ".gdb", ".pdb", ".wdb", ".cbc", ".ftm", ".cfg", ".cat", ".crb", ".yar",
    ".yara", ".pwdb", ".ign", ".ign2", ".imp", ".cdb", ".info"};

bool is_database_name(std::string_view name) {
  for (std::string_view ending : database_endings)
    if (name.size() > ending.size() && name.ends_with(ending)) return true;
  return false;
}

bool folder_has_database(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(d))
    if (is_database_name(entry->d_name)) {
      found = true;
      break;
    }
  ::closedir(d);
  return found;
}

}  // namespace

std::string clamd_unreachable(const std::string& socket, int error) {
  if (socket.empty()) return "clamd's configuration names no LocalSocket";
  struct stat st;
  if (::stat(socket.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode))
    return "clamd's socket " + socket + " is no socket (see LocalSocket in clamd's configuration)";
  if (error == ENOENT) return "clamd is not running: there is no socket " + socket;
  return "clamd does not answer at its socket " + socket + ": " + std::strerror(error);
}

std::string clamd_absence(const std::string& socket, int timeout_seconds) {
  std::vector<std::string> replies;
  ClamdTalk talk = clamd_talk(socket, "PING", {}, timeout_seconds,
                              [&](std::string_view reply) { replies.emplace_back(reply); });
  if (talk.end == ClamdTalk::End::cannot_connect) return clamd_unreachable(socket, talk.code);
  if (talk.end == ClamdTalk::End::closed && replies == std::vector<std::string>{"PONG"})
    return {};
  return "clamd at " + socket + " does not answer PING";
}

std::string missing_database(const std::string& location) {
  struct stat st;
  if (::stat(location.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return {};
    if (folder_has_database(location)) return {};
  }
  return "no virus database in " + location + ": run freshclam";
}

}  // namespace kelpo::clamav
