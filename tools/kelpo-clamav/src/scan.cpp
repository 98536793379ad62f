#include "scan.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "clamd_scan.h"
#include "engine.h"
#include "engine_run.h"
#include "report.h"
#include "usage.h"

namespace kelpo::clamav {

namespace {

constexpr std::string_view program_name = "kelpo-clamav";
constexpr std::string_view msg_usage =
    " (usage: kelpo-clamav DIRECTORY[\\*.*] /command /nomem, or kelpo-clamav *.* /noboot "
    "/nofile /silent)";

void say(std::string_view text) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(program_name.size()),
               program_name.data(), static_cast<int>(text.size()), text.data());
}

void print_lines(std::FILE* stream, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
  }
  std::fflush(stream);
}

std::string interrupted_text(int signal) {
  return "the scan was interrupted (signal " + std::to_string(signal) + ")";
}

// Why a run of the engine gave no verdict, or an empty text when it gave one (exit code 0
// or 1).
std::string failure_of(const EngineRun& run, const std::string& program) {
  switch (run.end) {
    case EngineRun::End::not_started:
      return "cannot start " + program + ": " + std::strerror(run.code);
    case EngineRun::End::timed_out:
      return program + " did not finish within " + std::to_string(run.code) +
             " seconds and was stopped";
    case EngineRun::End::interrupted:
      return interrupted_text(run.code);
    case EngineRun::End::signalled:
      return program + " was ended by signal " + std::to_string(run.code);
    case EngineRun::End::exited:
      if (run.code == 0 || run.code == 1) return {};
      return program + " reported an error (exit code " + std::to_string(run.code) + ")";
  }
  return {};
}

int scan_with(Engine engine, const Settings& settings, const std::string& dir) {
  std::vector<std::string> argv = engine_command(engine, settings, dir);
  EngineRun run = run_engine(argv, settings.timeout_seconds);
  EngineLines lines = sort_lines(run.output, dir);
  print_lines(stdout, lines.found);
  std::string failure = failure_of(run, argv[0]);
  if (!failure.empty()) {
    print_lines(stderr, lines.other);
    say(failure);
    return exit_cancelled;
  }
  return run.code == 1 ? exit_virus : exit_clean;
}

// Over clamd's socket; clamdscan steps in when clamd cannot open what it is to scan.
int scan_over_socket(const DirectClamd& clamd, const Settings& settings, const std::string& dir) {
  ClamdScan scan = clamd_scan_dir(clamd, dir, settings.timeout_seconds);
  if (scan.result == ClamdScan::Result::access_denied)
    return scan_with(Engine::clamd, settings, dir);
  print_lines(stdout, scan.lines.found);
  switch (scan.result) {
    case ClamdScan::Result::clean:
      return exit_clean;
    case ClamdScan::Result::virus:
      return exit_virus;
    default:
      print_lines(stderr, scan.lines.other);
      say(scan.interrupted != 0 ? interrupted_text(scan.interrupted) : scan.failure);
      return exit_cancelled;
  }
}

// The directory as the engine is to name it: absolute and without links, so that its
// lines can be made relative to it.
std::string real_directory(const std::string& dir) {
  char* real = ::realpath(dir.c_str(), nullptr);
  if (!real) return {};
  std::string path = real;
  std::free(real);
  return path;
}

class EmptyTempFile {
 public:
  EmptyTempFile() {
    const char* base = std::getenv("TMPDIR");
    path_ = std::string(base && *base ? base : "/tmp") + "/kelpo-clamav-XXXXXX";
    int fd = ::mkstemp(path_.data());
    if (fd < 0)
      path_.clear();
    else
      ::close(fd);
  }
  ~EmptyTempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  EmptyTempFile(const EmptyTempFile&) = delete;
  EmptyTempFile& operator=(const EmptyTempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

int scan_work_dir(const Settings& settings, const std::string& dir) {
  std::string real = real_directory(dir);
  if (real.empty()) {
    say("cannot open the directory " + dir + ": " + std::strerror(errno));
    return exit_cancelled;
  }
  Engine engine = choose_engine(settings);
  if (engine == Engine::clamd) {
    DirectClamd clamd = direct_clamd(settings);
    if (!clamd.socket.empty()) return scan_over_socket(clamd, settings, real);
  }
  return scan_with(engine, settings, real);
}

int check_engine(const Settings& settings) {
  Engine engine = choose_engine(settings);
  DirectClamd clamd = engine == Engine::clamd ? direct_clamd(settings) : DirectClamd{};
  if (!clamd.socket.empty()) {
    ClamdScan scan = clamd_check(clamd.socket, settings.timeout_seconds);
    if (scan.result == ClamdScan::Result::clean) return exit_clean;
    print_lines(stderr, scan.lines.other);
    say(scan.interrupted != 0 ? interrupted_text(scan.interrupted) : scan.failure);
    return exit_damaged;
  }
  EmptyTempFile file;
  if (file.path().empty()) {
    say(std::string("cannot make a temporary file: ") + std::strerror(errno));
    return exit_damaged;
  }
  std::vector<std::string> argv = engine_command(engine, settings, file.path());
  EngineRun run = run_engine(argv, settings.timeout_seconds);
  if (run.end == EngineRun::End::exited && run.code == 0) return exit_clean;
  print_lines(stderr, sort_lines(run.output, "").other);
  std::string failure = failure_of(run, argv[0]);
  say(failure.empty() ? argv[0] + " reported an empty file as infected" : failure);
  return exit_damaged;
}

int run(const std::vector<std::string>& args, const std::string& prog_dir) {
  std::vector<std::string_view> views(args.begin(), args.end());
  Call call = parse_arguments(views);
  if (!call.ok) {
    say(call.error + std::string(msg_usage));
    return exit_cancelled;
  }
  int failed = call.mode == Mode::memory ? exit_damaged : exit_cancelled;
  LoadedSettings loaded = load_settings(prog_dir);
  if (!loaded.ok) {
    say(prog_dir + std::string(settings_file) + ": " + loaded.error);
    return failed;
  }
  if (call.mode == Mode::memory) return check_engine(loaded.settings);
  std::string dir = target_directory(call.target);
  if (dir.empty()) {
    say(call.target + std::string(msg_other_drive));
    return exit_cancelled;
  }
  return scan_work_dir(loaded.settings, dir);
}

}  // namespace kelpo::clamav
