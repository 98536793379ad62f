// kelpo-clamav: ClamAV behind the scanner convention that KELPO speaks.
#include <signal.h>

#include <string>
#include <vector>

#include "notes.h"
#include "scan.h"
#include "settings.h"

int main(int argc, char** argv) {
  // The lines naming infected files go to KELPO's screen, which may be a pipe whose reader
  // has left (kelpo DIR | head): a write there fails and is ignored, and the verdict still
  // counts. Dying of SIGPIPE would turn an alert into no verdict. The engines are started
  // with SIGPIPE at its default.
  ::signal(SIGPIPE, SIG_IGN);
  kelpo::clamav::take_notes_channel();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return kelpo::clamav::run(args, kelpo::clamav::program_dir());
}
