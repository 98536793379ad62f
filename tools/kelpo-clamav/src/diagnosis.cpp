/*
 * Puts the reason an engine cannot be used into one line of text. An empty result means no
 * objection, except from clamd_unreachable, which always gives a reason. clamd_absence holds a
 * PING conversation through clamd_talk and passes a failed connect on to clamd_unreachable, which
 * looks at the path again to choose its words. The ownership and database checks never talk to
 * clamd: they go by file status, /etc/passwd and file names. Nothing is cached, so each call sees
 * the file system as it is at that moment.
 */
#include "diagnosis.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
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
  // The name must be longer than the ending: "main.cvd" counts, a file called just ".cvd" does
  // not. Case matters.
  for (std::string_view ending : database_endings)
    if (name.size() > ending.size() && name.ends_with(ending)) return true;
  return false;
}

bool folder_has_database(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  // A folder that cannot be opened counts as one without a database.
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

// The user database, read as a file: kelpo-clamav links statically and takes no name
// service. Each line is "name:password:uid:...".
constexpr std::string_view passwd_file = "/etc/passwd";

std::optional<uid_t> uid_of(const std::string& user) {
  std::ifstream in{std::string(passwd_file)};
  for (std::string line; std::getline(in, line);) {
    size_t first = line.find(':');
    if (first == std::string::npos || line.compare(0, first, user) != 0 || first != user.size())
      continue;
    size_t second = line.find(':', first + 1);
    if (second == std::string::npos) return std::nullopt;
    size_t third = line.find(':', second + 1);
    // For "clamav:x:64020:..." the colons are at 6, 8 and 14, so this takes 5 characters from 9:
    // "64020". Without a third colon the count runs past the end and substr stops at the end of
    // the line.
    std::string_view uid = std::string_view(line).substr(second + 1, third - second - 1);
    unsigned long value = 0;
    auto [end, error] = std::from_chars(uid.data(), uid.data() + uid.size(), value);
    // from_chars stops at the first non-digit, so the test of `end` is what rejects "12a".
    if (uid.empty() || error != std::errc() || end != uid.data() + uid.size()) return std::nullopt;
    return static_cast<uid_t>(value);
  }
  return std::nullopt;
}

}  // namespace

std::string clamd_socket_distrust(const std::string& socket, const std::string& clamd_user) {
  struct stat st;
  if (socket.empty() || ::stat(socket.c_str(), &st) != 0) return {};
  if (st.st_uid == 0 || st.st_uid == ::geteuid()) return {};
  // An unknown user gives nullopt, which matches no owner, so the socket is refused.
  std::optional<uid_t> user = clamd_user.empty() ? std::nullopt : uid_of(clamd_user);
  if (user && st.st_uid == *user) return {};
  std::string owners = "root, the user running kelpo-clamav";
  owners += clamd_user.empty() ? std::string(" (clamd's configuration names no User)")
                               : " or clamd's User " + clamd_user;
  return "clamd's socket " + socket + " is owned by uid " + std::to_string(st.st_uid) +
         ", not by " + owners + ": it is not used";
}

std::string clamd_unreachable(const std::string& socket, int error) {
  if (socket.empty()) return "clamd's configuration names no LocalSocket";
  struct stat st;
  // Tested before the errno, since a connect to an ordinary file fails with a mere "Connection
  // refused".
  if (::stat(socket.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode))
    return "clamd's socket " + socket + " is no socket (see LocalSocket in clamd's configuration)";
  if (error == ENOENT) return "clamd is not running: there is no socket " + socket;
  return "clamd does not answer at its socket " + socket + ": " + std::strerror(error);
}

std::string clamd_absence(const std::string& socket, int timeout_seconds) {
  std::vector<std::string> replies;
  ClamdTalk talk = clamd_talk(socket, "PING", {}, timeout_seconds,
                              [&](std::string_view reply) { replies.emplace_back(reply); });
  // Only here is `code` a connect errno; after a timeout it holds seconds.
  if (talk.end == ClamdTalk::End::cannot_connect) return clamd_unreachable(socket, talk.code);
  if (talk.end == ClamdTalk::End::closed && replies == std::vector<std::string>{"PONG"})
    return {};
  return "clamd at " + socket + " does not answer PING";
}

std::string missing_database(const std::string& location) {
  struct stat st;
  if (::stat(location.c_str(), &st) == 0) {
    // A plain file passes by existing; its name is not checked.
    if (!S_ISDIR(st.st_mode)) return {};
    if (folder_has_database(location)) return {};
  }
  return "no virus database in " + location + ": run freshclam";
}

}  // namespace kelpo::clamav
