// Which ClamAV program scans, and the argument vector it gets.
#pragma once

#include <string>
#include <vector>

#include "settings.h"

namespace kelpo::clamav {

// The engine to use: clamd or clamscan as set; for auto, clamd when the local socket of
// its configuration answers, otherwise clamscan.
Engine choose_engine(const Settings& settings);

// What a clamd scan over the socket needs; empty `socket` when clamdscan is to run instead:
// the transport is clamdscan, clamd's configuration names no local socket, or `options`
// hold something besides --multiscan (-m), which only clamdscan understands.
struct DirectClamd {
  std::string socket;
  bool multiscan = false;
};
DirectClamd direct_clamd(const Settings& settings);

// The engine's argument vector (argument 0 is the program) for a scan of `path`, a
// directory (scanned with everything below it) or a file. Only infected files and errors
// are reported, without a summary. clamd may run as another user, so clamdscan passes it
// open file descriptors when the configuration has a local socket, and streams the files
// otherwise.
std::vector<std::string> engine_command(Engine engine, const Settings& settings,
                                        const std::string& path);

}  // namespace kelpo::clamav
