// Finding clamd: the local socket its configuration names, and whether it answers there.
#pragma once

#include <string>
#include <string_view>

namespace kelpo::clamav {

// The value of the last LocalSocket line of a clamd configuration text ("Key value" lines,
// "#" comments, keys without regard to case); empty when there is none.
std::string local_socket_of(std::string_view config_text);

// local_socket_of the file's text; empty when the file cannot be read.
std::string read_local_socket(const std::string& config_path);

// True when a clamd on the Unix socket answers its PING command with PONG within the
// given number of seconds.
bool clamd_answers(const std::string& socket_path, int timeout_seconds);

}  // namespace kelpo::clamav
