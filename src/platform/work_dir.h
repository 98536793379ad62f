// The work directory on the host: KELPO's own, private, and held open for the whole run.
//
// KELPO empties its work directory, so it must be a directory that nobody else can fill,
// swap or reach into. KELPO makes it (mode 0700); an existing one is taken only when it is
// a real directory, not a link, owned by KELPO's effective user, writable by that user and
// by nobody else. Every directory above it, links followed, must be owned by root or by
// KELPO's user and writable by nobody else unless it carries the sticky bit (as /var/tmp
// does), so that nobody else can rename it or a directory above it.
//
// The directory is held by a descriptor from the moment it is made or taken; everything
// below it is reached from that descriptor (walk.h, file_ops.h), and its path is only what
// child programs are given, checked before each of them to still lead to it.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace kelpo::platform {

// How the work directory carries KELPO's mark (see mark_work_dir below).
enum class WorkDirMark { none, attribute, file_beside };

// The work directory of a run. Move-only; the descriptors are closed with it.
struct WorkDir {
  WorkDir() = default;
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  WorkDir(WorkDir&& other) noexcept;
  WorkDir& operator=(WorkDir&& other) noexcept;
  ~WorkDir();
  void release();

  int fd = -1;          // the work directory
  int parent_fd = -1;   // the directory that holds it
  std::string name;     // its host name there
  dev_t dev = 0;
  ino_t ino = 0;
  bool made = false;  // this run made it, or took over one that a killed run made
  WorkDirMark mark = WorkDirMark::none;
};

enum class WorkDirStatus {
  ready,          // made, or an existing private directory taken
  cannot_create,  // no directory of that name exists and none can be made
  not_private,    // it, or a directory above it, is not KELPO's own as above
};

// Makes the work directory `dos_path`, or takes the existing one, into `work`. A directory
// made is marked at once (below). With `make` false nothing is made, for kelpo /check: a
// missing directory gives ready when one could be made there (work.fd stays -1), and an
// existing one is taken as a run takes it.
WorkDirStatus take_work_dir(std::string_view dos_path, WorkDir& work, bool make = true);

// The mark of a work directory that KELPO made: an extended attribute of the directory,
// or, where the file system keeps none, a file of KELPO's user beside it (the directory's
// name with ".kelpo-mark"), holding the directory's device and inode. It is never below
// the directory, so the scanner sees only what the unpackers wrote there. A directory that
// carries it and is found again by a later run was left by a run that did not end (killed,
// or the machine stopped): the later run may empty it. True when `work` carries it; the
// mark found is noted in work.mark.
bool work_dir_marked(WorkDir& work);

// True when the work directory holds no entry at all besides "." and "..": not even one
// that a DOS listing does not show (a FIFO, a socket, a device).
bool work_dir_empty(const WorkDir& work);

// True while `dos_path` still leads to the work directory (device and inode): a child
// program given that path reaches the directory that KELPO holds.
bool work_dir_intact(std::string_view dos_path, const WorkDir& work);

// Removes the work directory when this run made it, it is empty and its name still names
// it, and its mark file beside it; 0, or -1. One that existed before the run is left,
// with its owner and mode.
int remove_work_dir(WorkDir& work);

}  // namespace kelpo::platform
