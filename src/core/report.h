// What a run reports: its counts and verdict flags, kelpo.log and the JSON Lines report
// while they are open, and its runtime. One per run, owned by the driver; every part of
// the run that counts or logs is handed it.
#pragma once

#include <string>

#include "platform/clock.h"
#include "platform/spool.h"
#include "platform/text_file.h"

namespace kelpo::core {

struct Report {
  // Counts and verdict flags.
  int virus_found = 0;
  int archives_scanned = 0;
  int archives_found = 0;
  // Set once an archive or nested archive of the run was not unpacked, or was left by a
  // budget: the log holds an "Unable to unpack" line for it.
  int not_all_unpacked = 0;

  // kelpo.log, in the program's directory, while it is open. This run's lines are also kept
  // for their display when kelpo.log cannot be opened for writing (log_in_memory) or read
  // back, so that nothing of the run's report is lost: in log_spool, a file of the host's
  // temporary directory, with their first 64 KiB in log_memory besides; once the spool
  // failed (or when there is none) the rest of them in log_memory whole (src/log).
  std::string log_path;
  platform::TextFile* log_file = nullptr;
  bool log_in_memory = false;
  platform::SpoolHandle log_spool;
  bool log_spool_failed = false;
  std::string log_memory;

  // The JSON Lines report while it is open (-1: none, or it could not be written). The host
  // path of the top-level archive of the events being reported.
  int report_fd = -1;
  std::string report_archive;

  // Runtime.
  platform::DosTime start_time;
  platform::DosTime end_time;
  int run_minutes = 0;
  int run_seconds = 0;
};

}  // namespace kelpo::core
