// The industry's standard anti-virus test file, assembled from pieces at run time so that
// no source file of ours holds it whole (a scanner on a developer's machine would flag the
// source tree otherwise). The build makes the local signature database from it, and the
// tests write it into the trees they scan.
#pragma once

#include <string>

namespace kelpo::clamav {

inline std::string test_virus_text() {
  std::string text = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$";
  text += "EICAR-STANDARD-";
  text += "ANTIVIRUS-TEST-FILE!";
  text += "$H+H*";
  return text;
}

}  // namespace kelpo::clamav
