/*
 * Turns the settings and clamd's configuration into a choice of engine and the command line or
 * socket details to run it with. A scan calls choose_engine first; when that gives clamd,
 * direct_clamd decides between the socket and clamdscan, whose arguments engine_command builds.
 * The functions share no state.
 */
#include "engine.h"

#include <algorithm>

#include "clamd_socket.h"
#include "clamscan_limits.h"
#include "diagnosis.h"

namespace kelpo::clamav {

namespace {

bool is_multiscan_option(const std::string& option) {
  return option == "--multiscan" || option == "-m";
}

// Long enough for a busy clamd to answer; a clamd that does not is no engine to wait for.
constexpr int ping_timeout_seconds = 5;

// The database is a parameter because big_file_command may pass clamd's; an empty one adds no
// option.
std::vector<std::string> clamscan_command(const Settings& settings, const std::string& database) {
  std::vector<std::string> argv = {settings.clamscan, "--no-summary", "--infected", "--recursive"};
  if (!database.empty()) argv.push_back("--database=" + database);
  std::vector<std::string> limits = clamscan_limit_options(settings);
  argv.insert(argv.end(), limits.begin(), limits.end());
  return argv;
}

}  // namespace

EngineChoice choose_engine(const Settings& settings, const ClamdConfig& clamd) {
  EngineChoice choice;
  choice.engine = settings.engine;
  // Returns before the socket is looked at, so `clamd` may be a default-constructed configuration
  // here.
  if (settings.engine == Engine::clamscan) return choice;
  std::string distrust = clamd_socket_distrust(clamd.local_socket, clamd.user);
  if (settings.engine == Engine::clamd) {
    // No fallback and no ping here: an empty text lets the scan go on with clamd.
    choice.refused = distrust;
    return choice;
  }
  choice.distrusted = !distrust.empty();
  // An empty text is what selects clamd below, so the distrust text both replaces the ping and
  // forces clamscan.
  choice.clamd_absent =
      choice.distrusted ? distrust : clamd_absence(clamd.local_socket, ping_timeout_seconds);
  choice.engine = choice.clamd_absent.empty() ? Engine::clamd : Engine::clamscan;
  return choice;
}

bool clamd_multiscans(const ClamdConfig& clamd) { return clamd.max_threads > 1; }

DirectClamd direct_clamd(const Settings& settings, const ClamdConfig& clamd) {
  DirectClamd direct;
  if (settings.clamd_transport != Transport::socket) return direct;
  for (const std::string& option : settings.options)
    if (!is_multiscan_option(option)) return direct;
  // Past the loop, options that are not empty ask for multiscan: "-m" alone gives true even with
  // one thread.
  direct.multiscan = !settings.options.empty() || clamd_multiscans(clamd);
  direct.socket = clamd.local_socket;
  return direct;
}

std::vector<std::string> engine_command(Engine engine, const Settings& settings,
                                        const ClamdConfig& clamd,
                                        const std::vector<std::string>& paths) {
  std::vector<std::string> argv;
  if (engine == Engine::clamd) {
    bool local = !clamd.local_socket.empty();
    argv = {settings.clamdscan, "--config-file=" + settings.clamd_config, "--no-summary",
            "--infected", local ? "--fdpass" : "--stream"};
    // The settings' own options are appended further down, so a multiscan among them must not be
    // added twice.
    bool given = std::any_of(settings.options.begin(), settings.options.end(), is_multiscan_option);
    if (clamd_multiscans(clamd) && !given) argv.push_back("--multiscan");
  } else {
    argv = clamscan_command(settings, settings.database);
  }
  argv.insert(argv.end(), settings.options.begin(), settings.options.end());
  // Paths stay last: clamscan_scan also asks for a vector without any, to which "-" is appended
  // later.
  argv.insert(argv.end(), paths.begin(), paths.end());
  return argv;
}

std::vector<std::string> big_file_command(const Settings& settings, const ClamdConfig& clamd,
                                          const std::vector<std::string>& files) {
  Settings own = settings;
  // Cleared in a copy, before clamscan_limit_options gets to see the settings.
  own.options.clear();
  std::vector<std::string> argv =
      clamscan_command(own, settings.database.empty() ? clamd.database_dir : settings.database);
  argv.insert(argv.end(), files.begin(), files.end());
  return argv;
}

}  // namespace kelpo::clamav
