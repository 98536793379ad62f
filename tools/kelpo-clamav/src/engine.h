// Which ClamAV program scans, and the argument vector it gets.
#pragma once

#include <string>
#include <vector>

#include "clamd_config.h"
#include "settings.h"

namespace kelpo::clamav {

struct EngineChoice {
  Engine engine = Engine::clamscan;
  std::string clamd_absent;  // for auto taking clamscan: why clamd was not taken
  // clamd's socket is not to be trusted (clamd_socket_distrust): with auto, clamd_absent
  // says why, and is said even when clamscan gives a verdict; with clamd, `refused` says
  // why there is no engine.
  bool distrusted = false;
  std::string refused;
};

// The engine to use: clamd or clamscan as set; for auto, clamd when the local socket of
// its configuration is to be trusted and answers, otherwise clamscan. A socket that is not
// to be trusted is never spoken to.
EngineChoice choose_engine(const Settings& settings, const ClamdConfig& clamd);

// What a clamd scan over the socket needs; empty `socket` when clamdscan is to run instead:
// the transport is clamdscan, clamd's configuration names no local socket, or `options`
// hold something besides --multiscan (-m), which only clamdscan understands. MULTISCAN
// when the options ask for it or clamd has more than one thread to scan with: clamd then
// scans the files of the tree side by side, which took a third off a folder of 20 small
// files even on two cores.
struct DirectClamd {
  std::string socket;
  bool multiscan = false;
};
DirectClamd direct_clamd(const Settings& settings, const ClamdConfig& clamd);

// Whether clamd has threads to scan a tree's files side by side (MaxThreads above 1).
bool clamd_multiscans(const ClamdConfig& clamd);

// The engine's argument vector (argument 0 is the program) for a scan of `paths`,
// directories (scanned with everything below them) or files. Only infected files and
// errors are reported, without a summary. clamscan gets the limits of clamscan_limits.h;
// clamd may run as another user, so clamdscan passes it open file descriptors when the
// configuration has a local socket, and streams the files otherwise; it multiscans as
// direct_clamd does.
std::vector<std::string> engine_command(Engine engine, const Settings& settings,
                                        const ClamdConfig& clamd,
                                        const std::vector<std::string>& paths);

// clamscan for the files that clamd does not scan whole: clamscan's limits, clamd's
// database unless `database` names one, and none of `options`, which are clamd's.
std::vector<std::string> big_file_command(const Settings& settings, const ClamdConfig& clamd,
                                          const std::vector<std::string>& files);

}  // namespace kelpo::clamav
