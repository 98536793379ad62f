// What kelpo.ini and the command line say: read once, at the start of a run, and not
// changed once the run has begun (every part of the run below the loading takes it const).
//
// The fields and their initial values are those of the DOS program; texts are std::string
// because the DOS buffer sizes do not exist on this host: no path or value is ever cut.
#pragma once

#include <string>
#include <vector>

#include "core/part.h"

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

struct Settings {
  // [KELPO] switches.
  int append = 1;
  int memscan = 1;
  // The faults that kelpo.ini and the arguments showed while they were read: the run
  // begins only when there are none.
  int error_count = 0;
  // Options of the command line.
  int opt_all = 0;
  int archive_arg = 0;  // the index in args of the single archive named, or 0
  int opt_list = 0;
  int opt_check = 0;  // /check: kelpo.ini is shown and checked, nothing else is done
  // /part:K/N: the share of the search's archives this run handles (core/part.h), and
  // whether a /part argument could not be read (the help is shown, as for any bad argument).
  Part part;
  int part_bad = 0;
  // Budgets of the nested unpacking of one top-level archive ([KELPO] maxnested, maxworkmb,
  // maxfiles), and the choice of an exit code that tells the verdict ([KELPO] verdictexit).
  int max_nested = 4096;
  int max_work_mb = 2048;
  int max_files = default_max_files;
  int verdict_exit = 0;

  std::string prog_dir;  // the program's directory, ending in a backslash
  std::string ini_path;  // kelpo.ini, in the program's directory
  std::string scanner_path;
  std::string tmpdir;
  // [KELPO] report: the host path of the JSON Lines report, or empty for none.
  std::string report_path;

  // The argument list as the option scan left it (host paths turned into DOS form).
  std::vector<std::string> args;

  // The packer table: slots 0 to packer_count - 1, one per [PackerN] section read, in
  // section order. DOS had room for four; here the first missing section ends the table.
  int packer_count = 0;
  std::vector<PackerSlot> packers;
};

}  // namespace kelpo::core
