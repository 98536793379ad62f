// Scans through clamd's own socket protocol, without a clamdscan process.
#pragma once

#include <string>

#include "engine.h"
#include "report.h"

namespace kelpo::clamav {

struct ClamdScan {
  enum class Result {
    clean,          // every reply was OK
    virus,          // at least one FOUND reply
    no_verdict,     // an ERROR reply, or the conversation failed or was interrupted
    access_denied,  // clamd could not open the directory or a file below it: it runs as
                    // another user, and only open descriptors (clamdscan --fdpass) reach it
  };
  Result result = Result::no_verdict;
  EngineLines lines;    // found replies (made relative to the directory) and the others
  std::string failure;  // why there is no verdict, empty when interrupted
  int interrupted = 0;  // the signal (SIGINT, SIGQUIT) that stopped the scan
  bool timed_out = false;  // the timeout passed: clamd hangs
};

// Asks clamd to scan the directory (an absolute host path without links) and everything
// below it: CONTSCAN, or MULTISCAN when set. Found lines name files relative to `base`, the
// work directory that holds the directory. The timeout bounds the whole conversation.
ClamdScan clamd_scan_dir(const DirectClamd& clamd, const std::string& dir,
                         const std::string& base, int timeout_seconds);

// The memory-scan check: clamd scans an empty stream (INSTREAM, so no file of ours needs to
// be readable by clamd's user) and answers that it is clean.
ClamdScan clamd_check(const std::string& socket, int timeout_seconds);

// Sends `chunks`, INSTREAM's data (see tree_stream.h), and gives clamd's verdict on them;
// clean only for clamd's one clean answer, "stream: OK".
ClamdScan clamd_scan_stream(const std::string& socket, std::string_view chunks,
                            int timeout_seconds);

}  // namespace kelpo::clamav
