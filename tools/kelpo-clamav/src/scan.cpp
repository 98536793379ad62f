#include "scan.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>

#include "clamd_config.h"
#include "clamd_scan.h"
#include "clamd_socket.h"
#include "clamscan_limits.h"
#include "diagnosis.h"
#include "engine.h"
#include "engine_run.h"
#include "notes.h"
#include "report.h"
#include "slow_engine.h"
#include "tree_stream.h"
#include "usage.h"
#include "work_tree.h"

namespace kelpo::clamav {

namespace {

constexpr std::string_view program_name = "kelpo-clamav";
// Where clamscan looks for its database when none is named.
constexpr std::string_view clamscan_database = "/var/lib/clamav";
// As long as choose_engine waits for clamd's PING.
constexpr int ping_timeout_seconds = 5;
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

// What one or more scans of the work directory found, put together.
struct Verdict {
  enum class Kind { clean, virus, no_verdict };  // in rising weight
  Kind kind = Kind::clean;
  EngineLines lines;
  std::string failure;  // why there is no verdict
};

void merge(Verdict& into, Verdict&& part) {
  auto& found = into.lines.found;
  found.insert(found.end(), part.lines.found.begin(), part.lines.found.end());
  auto& other = into.lines.other;
  other.insert(other.end(), part.lines.other.begin(), part.lines.other.end());
  if (part.kind > into.kind) into.kind = part.kind;
  if (into.failure.empty()) into.failure = std::move(part.failure);
}

// Prints the verdict; found lines once each in bytewise order (a folder at clamd's depth
// limit is scanned twice).
int report(Verdict& v) {
  auto& found = v.lines.found;
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  print_lines(stdout, found);
  switch (v.kind) {
    case Verdict::Kind::clean:
      return exit_clean;
    case Verdict::Kind::virus:
      note_findings(found);
      return exit_virus;
    case Verdict::Kind::no_verdict:
      break;
  }
  print_lines(stderr, v.lines.other);
  say(v.failure);
  return exit_cancelled;
}

// A better word for an engine's error exit where its cause can be seen from here.
using Explain = std::function<std::string(const EngineRun&)>;

Verdict run_verdict(const std::vector<std::string>& argv, const Settings& settings,
                    const std::string& dir, const Explain& explain, int input = -1) {
  EngineRun run = run_engine(argv, settings.timeout_seconds, input);
  Verdict v;
  v.lines = sort_lines(run.output, dir);
  std::string failure = failure_of(run, argv[0]);
  if (failure.empty()) {
    v.kind = run.code == 1 ? Verdict::Kind::virus : Verdict::Kind::clean;
    return v;
  }
  v.kind = Verdict::Kind::no_verdict;
  std::string cause = run.end == EngineRun::End::exited ? explain(run) : std::string();
  v.failure = cause.empty() ? failure : cause + " (" + failure + ")";
  return v;
}

// clamscan exits with 2 when its database is missing, as for any other error.
Explain clamscan_explain(const std::string& database) {
  return [database](const EngineRun&) {
    return missing_database(database.empty() ? std::string(clamscan_database) : database);
  };
}

// clamdscan exits with 2 when clamd does not answer, as for any other error.
Explain clamdscan_explain(const ClamdConfig& clamd) {
  return [socket = clamd.local_socket](const EngineRun&) {
    return socket.empty() ? std::string() : clamd_absence(socket, ping_timeout_seconds);
  };
}

Verdict clamdscan_verdict(const Settings& settings, const ClamdConfig& config,
                          const std::vector<std::string>& targets, const std::string& dir) {
  return run_verdict(engine_command(Engine::clamd, settings, config, targets), settings, dir,
                     clamdscan_explain(config));
}

Verdict socket_verdict(ClamdScan&& scan) {
  Verdict v;
  v.lines = std::move(scan.lines);
  if (scan.result == ClamdScan::Result::clean) return v;
  if (scan.result == ClamdScan::Result::virus) {
    v.kind = Verdict::Kind::virus;
    return v;
  }
  v.kind = Verdict::Kind::no_verdict;
  v.failure = scan.interrupted != 0 ? interrupted_text(scan.interrupted) : scan.failure;
  return v;
}

// Seconds left of the timeout for the next conversation, at least one; 0 for no limit.
int seconds_left(const Settings& settings, std::chrono::steady_clock::time_point start) {
  if (settings.timeout_seconds <= 0) return 0;
  auto spent = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::steady_clock::now() - start);
  return std::max(1, settings.timeout_seconds - static_cast<int>(spent.count()));
}

// Over clamd's socket, one conversation per tree; clamdscan steps in for all of them when
// clamd cannot open what it is to scan.
Verdict socket_scan(const DirectClamd& clamd, const Settings& settings,
                    const ClamdConfig& config, const std::vector<std::string>& targets,
                    const std::string& dir) {
  auto start = std::chrono::steady_clock::now();
  Verdict v;
  for (const std::string& target : targets) {
    ClamdScan scan = clamd_scan_dir(clamd, target, dir, seconds_left(settings, start));
    if (scan.result == ClamdScan::Result::access_denied)
      return clamdscan_verdict(settings, config, targets, dir);
    merge(v, socket_verdict(std::move(scan)));
    if (v.kind == Verdict::Kind::no_verdict) break;
  }
  return v;
}

// With AlertExceedsMax clamd alerts on a file past its size limits; clamscan has scanned
// those files whole, and its verdict on them stands instead.
void drop_size_alerts(Verdict& clamd, const std::vector<std::string>& big_files,
                      const std::string& dir) {
  auto& found = clamd.lines.found;
  for (const std::string& file : big_files) {
    std::string rel = file.substr(dir.size() + 1);
    for (std::string_view limit : {"MaxFileSize", "MaxScanSize"}) {
      std::string alert = rel + ": Heuristics.Limits.Exceeded." + std::string(limit) + " FOUND";
      found.erase(std::remove(found.begin(), found.end(), alert), found.end());
    }
  }
  if (clamd.kind == Verdict::Kind::virus && found.empty()) clamd.kind = Verdict::Kind::clean;
}

// The tree's files as one stream where clamd allows it (tree_stream.h): its clean answer is
// the verdict, and so is a scan that was interrupted or timed out; any other answer leaves
// the verdict to the scan file by file (nothing).
std::optional<Verdict> stream_verdict(const DirectClamd& clamd, const Settings& settings,
                                      const ClamdConfig& config, const WorkTree& tree,
                                      const std::string& dir) {
  if (!tree_fits_one_stream(config, tree)) return std::nullopt;
  std::optional<std::string> chunks = tree_stream(dir, tree);
  if (!chunks) return std::nullopt;
  ClamdScan scan = clamd_scan_stream(clamd.socket, *chunks, settings.timeout_seconds);
  if (scan.result != ClamdScan::Result::clean && scan.interrupted == 0 && !scan.timed_out)
    return std::nullopt;
  scan.lines = {};
  return socket_verdict(std::move(scan));
}

// The engine names a file it read as a stream "stdin" (clamscan) or "stream" (clamd); its
// found lines name the file by its path relative to the work directory instead.
void name_found_lines(Verdict& v, std::string_view stream_name, const std::string& rel) {
  for (std::string& line : v.lines.found)
    if (line.starts_with(stream_name) && line.compare(stream_name.size(), 2, ": ") == 0)
      line = rel + line.substr(stream_name.size());
}

// How the files the engine cannot open by path reach it.
struct StreamScan {
  std::string socket;              // clamd's, for INSTREAM; empty: clamscan only
  long long socket_limit = 0;      // files below this size go over INSTREAM
  std::vector<std::string> clamscan;  // clamscan's argument vector, "-" still to come
  Explain explain;
};

Verdict no_verdict(std::string failure) {
  Verdict v;
  v.kind = Verdict::Kind::no_verdict;
  v.failure = std::move(failure);
  return v;
}

// One file whose path is longer than the engine takes (work_tree.h's long_files): opened
// from a descriptor of the work directory, following no link, and handed over as bytes, to
// clamd as an INSTREAM where it fits clamd's limits and the memory a stream is held in, else
// to clamscan as its standard input. A file that cannot be opened or read is no verdict.
Verdict long_file_verdict(const Settings& settings, const StreamScan& how, int root,
                          const std::string& dir, const std::string& rel) {
  int fd = open_below(root, rel, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return no_verdict("cannot open " + rel + " below the work directory " + dir + ": " +
                      std::strerror(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return no_verdict(rel + " below the work directory " + dir + " is no regular file any more");
  }
  Verdict v;
  std::optional<std::string> chunks;
  if (!how.socket.empty() && st.st_size < how.socket_limit)
    chunks = file_stream(fd, how.socket_limit);
  if (chunks) {
    v = socket_verdict(clamd_scan_stream(how.socket, *chunks, settings.timeout_seconds));
    name_found_lines(v, "stream", rel);
  } else if (::lseek(fd, 0, SEEK_SET) != 0) {
    v = no_verdict("cannot read " + rel + " below the work directory " + dir + ": " +
                   std::strerror(errno));
  } else {
    std::vector<std::string> argv = how.clamscan;
    argv.push_back("-");
    v = run_verdict(argv, settings, dir, how.explain, fd);
    name_found_lines(v, "stdin", rel);
  }
  ::close(fd);
  return v;
}

// Every file the engine's walk passed over for the length of its path, one after another.
Verdict long_files_verdict(const Settings& settings, const StreamScan& how,
                           const std::string& dir, const std::vector<std::string>& files) {
  int root = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0)
    return no_verdict("cannot read the work directory " + dir + ": " + std::strerror(errno));
  Verdict v;
  for (const std::string& rel : files) {
    merge(v, long_file_verdict(settings, how, root, dir, rel));
    if (v.kind == Verdict::Kind::no_verdict) break;
  }
  ::close(root);
  return v;
}

// clamd walks the tree with the limits of its own configuration: the folders past its
// depth are asked about as trees of their own, the files past its size go to clamscan.
int clamd_scan(const Settings& settings, const ClamdConfig& config, const std::string& dir) {
  WorkTree tree = survey_work_tree(dir, config.max_dir_recursion, clamd_size_limit(config));
  if (!tree.failure.empty()) {
    say(tree.failure);
    return exit_cancelled;
  }
  std::vector<std::string> targets{dir};
  targets.insert(targets.end(), tree.deep_dirs.begin(), tree.deep_dirs.end());
  DirectClamd clamd = direct_clamd(settings, config);
  std::optional<Verdict> streamed;
  if (!clamd.socket.empty()) streamed = stream_verdict(clamd, settings, config, tree, dir);
  Verdict v = streamed                ? std::move(*streamed)
              : clamd.socket.empty() ? clamdscan_verdict(settings, config, targets, dir)
                                     : socket_scan(clamd, settings, config, targets, dir);
  if (!tree.big_files.empty() && v.kind != Verdict::Kind::no_verdict) {
    std::string database = settings.database.empty() ? config.database_dir : settings.database;
    Verdict whole = run_verdict(big_file_command(settings, config, tree.big_files), settings,
                                dir, clamscan_explain(database));
    if (whole.kind != Verdict::Kind::no_verdict) drop_size_alerts(v, tree.big_files, dir);
    merge(v, std::move(whole));
  }
  if (!tree.long_files.empty() && v.kind != Verdict::Kind::no_verdict) {
    std::string database = settings.database.empty() ? config.database_dir : settings.database;
    StreamScan how{clamd.socket,
                   std::min({tree_stream_largest, config.stream_max_length,
                             clamd_size_limit(config)}),
                   big_file_command(settings, config, {}), clamscan_explain(database)};
    merge(v, long_files_verdict(settings, how, dir, tree.long_files));
  }
  return report(v);
}

// Why clamd was not taken goes before clamscan's failure, in its one line; a socket that
// is not to be trusted is said whatever clamscan found.
void note_clamd_absent(const EngineChoice& choice, Verdict& v) {
  if (choice.clamd_absent.empty()) return;
  if (v.kind == Verdict::Kind::no_verdict)
    v.failure = choice.clamd_absent + "; " + v.failure;
  else if (choice.distrusted)
    say(choice.clamd_absent);
}

// clamscan walks the tree itself; the walk here finds only the files whose path is too
// long for it, which it would pass over without a word.
int clamscan_scan(const Settings& settings, const EngineChoice& choice, const std::string& dir) {
  WorkTree tree =
      survey_work_tree(dir, clamscan_dir_levels, std::numeric_limits<long long>::max());
  if (!tree.failure.empty()) {
    say(tree.failure);
    return exit_cancelled;
  }
  Verdict v = run_verdict(engine_command(Engine::clamscan, settings, {}, {dir}), settings, dir,
                          clamscan_explain(settings.database));
  if (!tree.long_files.empty() && v.kind != Verdict::Kind::no_verdict) {
    StreamScan how{{}, 0, engine_command(Engine::clamscan, settings, {}, {}),
                   clamscan_explain(settings.database)};
    merge(v, long_files_verdict(settings, how, dir, tree.long_files));
  }
  note_clamd_absent(choice, v);
  return report(v);
}

// clamd's configuration, read once per call; not at all when clamscan is set.
ClamdConfig clamd_config_for(const Settings& settings) {
  if (settings.engine == Engine::clamscan) return {};
  return read_clamd_config(settings.clamd_config);
}

// The work directory itself must be readable; clamscan would only warn and go on.
std::string unreadable(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  return "cannot read the work directory " + dir + ": " + std::strerror(errno);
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
  if (std::string failure = unreadable(real); !failure.empty()) {
    say(failure);
    return exit_cancelled;
  }
  ClamdConfig config = clamd_config_for(settings);
  EngineChoice choice = choose_engine(settings, config);
  if (!choice.refused.empty()) {
    say(choice.refused);
    return exit_cancelled;
  }
  if (choice.engine == Engine::clamd) return clamd_scan(settings, config, real);
  // After the scan's own lines, so that a failure's first line is its cause.
  bool note = first_scan_of_run(real);
  int verdict = clamscan_scan(settings, choice, real);
  if (note) say(msg_slow_engine);
  return verdict;
}

int check_engine(const Settings& settings) {
  ClamdConfig config = clamd_config_for(settings);
  EngineChoice choice = choose_engine(settings, config);
  if (!choice.refused.empty()) {
    say(choice.refused);
    return exit_damaged;
  }
  DirectClamd clamd =
      choice.engine == Engine::clamd ? direct_clamd(settings, config) : DirectClamd{};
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
  bool clamscan = choice.engine == Engine::clamscan;
  Verdict v = run_verdict(engine_command(choice.engine, settings, config, {file.path()}),
                          settings, "",
                          clamscan ? clamscan_explain(settings.database)
                                   : clamdscan_explain(config));
  if (v.kind == Verdict::Kind::clean) {
    note_clamd_absent(choice, v);
    return exit_clean;
  }
  if (v.kind == Verdict::Kind::virus) {
    v.kind = Verdict::Kind::no_verdict;
    v.failure = (clamscan ? settings.clamscan : settings.clamdscan) +
                " reported an empty file as infected";
  }
  note_clamd_absent(choice, v);
  print_lines(stderr, v.lines.other);
  say(v.failure);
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
