// Helpers shared by the fuzz targets: a property check that stops the fuzzer with a clear
// message, and a temporary directory that lives as long as the fuzzing process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace kelpo::fuzz {

[[noreturn]] inline void property_failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "\n*** property violated: %s\n*** at %s:%d\n", what, file, line);
  std::abort();
}

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it when the process
// ends normally. Returns its absolute host path without a trailing "/".
inline std::string make_process_temp_dir(const char* tag) {
  static std::vector<std::string> made;
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/kelpo-fuzz-" + tag + "-XXXXXX";
  if (!mkdtemp(templ.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  std::string dir = std::filesystem::canonical(templ).string();
  if (made.empty())
    std::atexit([] {
      std::error_code ec;
      for (const std::string& d : made) std::filesystem::remove_all(d, ec);
    });
  made.push_back(dir);
  return dir;
}

// The bytes of the fuzz input as a text.
inline std::string_view as_bytes(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

}  // namespace kelpo::fuzz

#define FUZZ_REQUIRE(cond) \
  ((cond) ? (void)0 : ::kelpo::fuzz::property_failed(#cond, __FILE__, __LINE__))
