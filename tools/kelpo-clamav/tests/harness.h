// What the kelpo-clamav tests share: a program folder with a copy of the real binary and
// its kelpo-clamav.ini, a bounded run of it, trees to scan, and one clamd for the whole
// test binary.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace kelpo::clamav::test {

struct Result {
  int exit_code = -1;  // the exit code, or 128 + signal
  std::string out;
  std::string err;
};

// A fresh folder: prog/ holds the binary (the program reads its settings beside its real
// path, so it is copied, not linked) and work/ is the directory to scan.
class Install {
 public:
  Install();
  const kelpo::test::TempDir& dir() const { return dir_; }
  std::string work() const { return dir_.host("work"); }
  std::string prog() const { return dir_.host("prog"); }

  // Writes prog/kelpo-clamav.ini: the [CLAMAV] header, then the lines.
  void settings(const std::vector<std::string>& lines) const;
  // Writes a file below work/, making its folders.
  void put(std::string_view rel, std::string_view content) const;
  // Writes an executable script below the folder (for engines that misbehave).
  std::string script(std::string_view rel, std::string_view body) const;
  // Runs prog/kelpo-clamav with the arguments; a hang fails the test after a generous bound.
  Result run(const std::vector<std::string>& args) const;

 private:
  kelpo::test::TempDir dir_;
};

// The settings that make clamscan use the build's test database.
std::vector<std::string> clamscan_settings();

// One clamd for the test binary, started on first use in a folder of its own (its own
// clamd.conf, a local socket there, the build's test database) and stopped by its process
// id when the binary ends; it also ends with this process should the process die.
struct Clamd {
  std::string config;  // the clamd.conf path
  std::string socket;
};
const Clamd& shared_clamd();

// A clamd.conf naming a socket on which nothing listens.
std::string write_dead_clamd_config(const Install& install);

}  // namespace kelpo::clamav::test
