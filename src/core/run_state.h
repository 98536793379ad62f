// The run state: every program-wide value of one KELPO run, and the packer table.
//
// There is one instance per run (run_state()). The fields and their initial values are
// those of the DOS program; texts are std::string because the DOS buffer sizes do not
// exist on this host: no path or value is ever cut. Counters are plain ints, wide enough
// that a large tree never wraps them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/companion_note.h"
#include "core/part.h"
#include "platform/clock.h"
#include "platform/spool.h"
#include "platform/text_file.h"
#include "platform/work_dir.h"

namespace kelpo::core {

// One configured unpacker: section [PackerN] of kelpo.ini.
struct PackerSlot {
  std::string packer_path;
  std::vector<std::string> parms;  // the fixed parameters, split at every blank
  std::string extension;  // the extension value as written, e.g. ".zip .jar"
  // The extensions of that value, each with its full stop, e.g. .zip and .jar; an empty
  // list handles no archive.
  std::vector<std::string> extensions;
};

// maxfiles: its default, and the largest value it is read up to.
constexpr int default_max_files = 100000;
constexpr int max_files_limit = 2147483647;

struct RunState {
  // Counters and flags.
  int virus_found = 0;
  int append = 1;
  int memscan = 1;
  int error_count = 0;
  int archives_scanned = 0;
  int archives_found = 0;
  int packer_index = 0;
  int scans_done = 0;
  int opt_all = 0;
  int archive_arg = 0;
  int opt_list = 0;
  int opt_check = 0;  // /check: kelpo.ini is shown and checked, nothing else is done
  // /part:K/N: the share of the search's archives this run handles (core/part.h), and
  // whether a /part argument could not be read (the help is shown, as for any bad argument).
  Part part;
  int part_bad = 0;
  int last_errorlevel = 0;
  // What the last unpacker or scanner wrote to its notes channel (core/companion_note.h).
  ChildNotes last_notes;
  int packer_count = 0;
  // Budgets of the nested unpacking of one top-level archive ([KELPO] maxnested, maxworkmb,
  // maxfiles), and the choice of an exit code that tells the verdict ([KELPO] verdictexit).
  int max_nested = 4096;
  int max_work_mb = 2048;
  int max_files = default_max_files;
  int verdict_exit = 0;
  // Set once an archive or nested archive of the run was not unpacked, or was left by a
  // budget: the log holds an "Unable to unpack" line for it.
  int not_all_unpacked = 0;

  // Texts.
  std::string prog_dir;  // the program's directory, ending in a backslash
  std::string file_path;
  std::string archive_path;
  std::string scanner_path;
  std::string tmpdir;
  std::string scan_dir;
  std::string remove_dir;
  // [KELPO] report: the host path of the JSON Lines report, or empty for none.
  std::string report_path;

  // The work directory, held from the moment the run made or took it (platform/work_dir.h):
  // everything below it is reached from this descriptor, never through tmpdir.
  platform::WorkDir work;

  // The argument list as the option scan left it (host paths turned into DOS form).
  std::vector<std::string> args;

  // kelpo.log while it is open. This run's lines are also kept for their display when
  // kelpo.log cannot be opened for writing (log_in_memory) or read back, so that nothing of
  // the run's report is lost: in log_spool, a file of the host's temporary directory, with
  // their first 64 KiB in log_memory besides; once the spool failed (or when there is none)
  // the rest of them in log_memory whole (src/log).
  platform::TextFile* log_file = nullptr;
  bool log_in_memory = false;
  platform::SpoolHandle log_spool;
  bool log_spool_failed = false;
  std::string log_memory;

  // The report while it is open (-1: none, or it could not be written). The host path of
  // the top-level archive of the events being reported.
  int report_fd = -1;
  std::string report_archive;

  // Runtime.
  platform::DosTime start_time;
  platform::DosTime end_time;
  int run_minutes = 0;
  int run_seconds = 0;

  // The packer table: slots 0 to packer_count - 1, one per [PackerN] section read, in
  // section order. DOS had room for four; here the first missing section ends the table.
  std::vector<PackerSlot> packers;
};

// The one run state of this process.
RunState& run_state();

}  // namespace kelpo::core
