// The industry's standard anti-virus test file, assembled from pieces at run time so that
// no file of ours holds it whole (a scanner on a developer's machine would flag the source
// tree otherwise). kelpo /check scans it to prove that the scanner alerts; the tests write
// it into the trees they scan.
#pragma once

#include <string>

namespace kelpo::core {

inline std::string anti_virus_test_text() {
  std::string text = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$";
  text += "EICAR-STANDARD-";
  text += "ANTIVIRUS-TEST-FILE!";
  text += "$H+H*";
  return text;
}

}  // namespace kelpo::core
