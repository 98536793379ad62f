// Writes the test file's text to standard output, without a line end, for the build's
// signature generator (sigtool --hex-dump reads it from a pipe).
#include <cstdio>

#include "test_string.h"

int main() {
  std::string text = kelpo::clamav::test_virus_text();
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
