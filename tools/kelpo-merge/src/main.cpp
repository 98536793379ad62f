// kelpo-merge LOG...: the kelpo.log files of one split run, summed up (merge.h).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "merge.h"

int main(int argc, char** argv) {
  using namespace kelpo::merge;
  // Without this exit an empty list would merge to a clean verdict and exit code 0.
  if (argc < 2) {
    std::cerr << "usage: kelpo-merge KELPO.LOG...\n"
                 "Sums up the kelpo.log files of one run split with /part:K/N.\n";
    return merge_bad_usage;
  }
  std::vector<PartLog> logs;
  for (int i = 1; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    std::ostringstream text;
    if (file) text << file.rdbuf();
    // A file that did not open is still added, with empty text and readable false, so merge_logs
    // lists it as incomplete instead of dropping it.
    logs.push_back(read_part_log(argv[i], text.str(), file && !file.bad()));
  }
  Merged merged = merge_logs(logs);
  std::cout << merged_report(merged);
  std::cout.flush();
  return merged_exit_code(merged);
}
