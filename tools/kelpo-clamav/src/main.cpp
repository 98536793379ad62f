// kelpo-clamav: ClamAV behind the scanner convention that KELPO speaks.
#include <string>
#include <vector>

#include "notes.h"
#include "scan.h"
#include "settings.h"

int main(int argc, char** argv) {
  kelpo::clamav::take_notes_channel();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return kelpo::clamav::run(args, kelpo::clamav::program_dir());
}
