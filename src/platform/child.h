// Running a child program and waiting for it: the DOS exec service on the host.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelpo::platform {

// The environment variable that names the descriptor of a child's notes channel
// (core/companion_note.h), set for every child started with one.
inline constexpr char note_fd_variable[] = "KELPO_NOTE_FD";

// One argument of a child's command line. A path argument (archive, destination, scanner
// target) is handed to the child in host form; every other argument goes as it stands.
struct ChildArg {
  std::string text;
  bool is_path = false;
};

// Resolves a DOS program path as DOS does: the name itself, then with ".COM", then with
// ".EXE" when it has no extension; case ignored; no PATH search; no wildcard. Returns the
// host path of a regular file, or an empty text when there is none.
std::string resolve_program(std::string_view program);

// Runs the program with the arguments (argument 0 is the program path in host form) and
// waits for its end. The argument list ends at the first empty argument. Never through a
// shell. Standard output is flushed first; while the child runs SIGQUIT is ignored and
// SIGINT only noted by the run's stop handler (ignored when there is none), and the child
// gets both at their defaults. Returns the errorlevel: the exit
// code (0 to 255) for a normal end, 0x100 for a child ended by SIGINT, 0x200 for any
// other signal, and -1 when the child could not be started (no such program, not
// executable, the host refused the arguments): exec failures are reported by the child.
int run_child(std::string_view program, const std::vector<ChildArg>& args);

// The same, with the notes channel of KELPO's companions (core/companion_note.h): an
// anonymous file whose descriptor the child finds in its environment. What the child wrote
// there is put in `notes` (emptied first); nothing when the file cannot be made or read,
// and the child then runs without the channel. Every child, with the channel or without,
// gets no value of the variable from KELPO's own environment.
int run_child(std::string_view program, const std::vector<ChildArg>& args, std::string* notes);

// A child of kelpo /check: its standard output and error go to the descriptors given (-1:
// KELPO's own), and it is killed when it has not ended within `timeout_seconds` (0: no
// bound). Otherwise it runs as run_child runs it, with the same arguments and the same
// errorlevels; a child killed at the bound gives 0x200 and sets timed_out.
struct ChildBounds {
  int stdout_fd = -1;
  int stderr_fd = -1;
  int timeout_seconds = 0;
  bool timed_out = false;
  std::string* notes = nullptr;  // as run_child's notes above
};
int run_child_bounded(std::string_view program, const std::vector<ChildArg>& args,
                      ChildBounds& bounds);

// Says that the run sets no disposition from now on, other than those of SIGINT and SIGQUIT:
// which signals the children get at their defaults (all but those KELPO ignores, and SIGINT
// and SIGQUIT always) is then asked at the first child start only, not at every one.
void note_child_signal_defaults();

}  // namespace kelpo::platform
