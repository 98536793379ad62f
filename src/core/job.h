// One top-level archive's job: the archive and its slot, the work directory it is unpacked
// into, the positions of the walks over that directory, and what its last child said.
//
// A job is made for each archive the run handles (and, by the driver, for emptying the work
// directory outside any archive); it lives no longer than that archive's unpacking, scan and
// removal, so nothing of one archive reaches the next.
#pragma once

#include <string>
#include <string_view>

#include "core/children.h"
#include "core/companion_note.h"
#include "platform/work_dir.h"

namespace kelpo::core {

struct Job {
  Job(std::string_view work_path, const platform::WorkDir& work_dir)
      : tmpdir(work_path), work(work_dir), scan_dir(work_path), remove_dir(work_path) {}

  // The work directory: its DOS path, and the directory that the run holds (platform/
  // work_dir.h), from whose descriptor everything below it is reached, never through tmpdir.
  std::string tmpdir;
  const platform::WorkDir& work;

  // The top-level archive, as the search or the command line named it, and the packer slot
  // whose unpacker it is handed to.
  std::string archive_path;
  int slot = 0;

  // The directories that the scan walk and the removal walk are in (platform/walk.h); each
  // walk starts at tmpdir and ends there.
  std::string scan_dir;
  std::string remove_dir;

  // The errorlevel of the last unpacker or scanner, and what it wrote to its notes channel
  // (core/companion_note.h).
  int last_errorlevel = 0;
  ChildNotes last_notes;

  // Who runs the job's unpackers and scanner (core/children.h): processes, but in the job's
  // unit tests.
  const Children* children = &processes();
};

}  // namespace kelpo::core
