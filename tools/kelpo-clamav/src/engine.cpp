#include "engine.h"

#include "clamd_socket.h"

namespace kelpo::clamav {

namespace {

// Long enough for a busy clamd to answer; a clamd that does not is no engine to wait for.
constexpr int ping_timeout_seconds = 5;

}  // namespace

Engine choose_engine(const Settings& settings) {
  if (settings.engine != Engine::automatic) return settings.engine;
  std::string socket = read_local_socket(settings.clamd_config);
  return clamd_answers(socket, ping_timeout_seconds) ? Engine::clamd : Engine::clamscan;
}

DirectClamd direct_clamd(const Settings& settings) {
  DirectClamd direct;
  if (settings.clamd_transport != Transport::socket) return direct;
  for (const std::string& option : settings.options) {
    if (option != "--multiscan" && option != "-m") return direct;
    direct.multiscan = true;
  }
  direct.socket = read_local_socket(settings.clamd_config);
  return direct;
}

std::vector<std::string> engine_command(Engine engine, const Settings& settings,
                                        const std::string& path) {
  std::vector<std::string> argv;
  if (engine == Engine::clamd) {
    bool local = !read_local_socket(settings.clamd_config).empty();
    argv = {settings.clamdscan, "--config-file=" + settings.clamd_config, "--no-summary",
            "--infected", local ? "--fdpass" : "--stream"};
  } else {
    argv = {settings.clamscan, "--no-summary", "--infected", "--recursive"};
    if (!settings.database.empty()) argv.push_back("--database=" + settings.database);
  }
  argv.insert(argv.end(), settings.options.begin(), settings.options.end());
  argv.push_back(path);
  return argv;
}

}  // namespace kelpo::clamav
