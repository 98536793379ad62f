// Why an engine gives no verdict, in words that name the cause: the one line kelpo-clamav
// prints when it has no verdict.
#pragma once

#include <string>

namespace kelpo::clamav {

// Why nothing answers at clamd's socket after a connect that failed with `error`: no file
// there (clamd is not running), a file that is no socket, or a socket nobody serves.
std::string clamd_unreachable(const std::string& socket, int error);

// Empty when clamd answers PING at the socket within the seconds; otherwise why not.
std::string clamd_absence(const std::string& socket, int timeout_seconds);

// Empty when clamd's socket may be trusted: it is owned by root, by the user running
// kelpo-clamav, or by the User of clamd's configuration (`clamd_user`), or it names nothing
// (the connect then says why). Otherwise why it is not used: anyone may make a socket at
// that path in a directory open to all (a sticky /tmp, say) and answer "OK" to every scan.
std::string clamd_socket_distrust(const std::string& socket, const std::string& clamd_user);

// Empty when `location` (a database file, or a folder holding database files) has a
// database; otherwise "no virus database in LOCATION: run freshclam".
std::string missing_database(const std::string& location);

}  // namespace kelpo::clamav
