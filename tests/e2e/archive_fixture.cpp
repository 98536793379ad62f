/*
 * Drives one program run in a sandbox and turns what it left behind into values a test can
 * compare. The constructor installs the fake tools and fills the fields; a test may change these,
 * and run() writes them to kelpo.ini just before it starts the program. The fakes write record
 * files during the run, which lines() and trees() read back afterwards. The expected log is put
 * together with placeholders for times, so it has to be compared with the masked log.
 */
#include "e2e/archive_fixture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "e2e/decoy.h"

namespace kelpo::test {

// Works on the byte values without the locale, so bytes beyond ASCII pass unchanged.
std::string upper(std::string text) {
  for (char& ch : text) ch = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
  return text;
}

std::vector<std::string> entries_below(const std::string& host_dir) {
  std::vector<std::string> out;
  // An empty relative path would be the directory itself, which is not an entry below it.
  for (const auto& [rel, what] : snapshot(host_dir))
    if (!rel.empty()) out.push_back(rel);
  return out;
}

int run_tool(const std::string& cwd, const std::vector<std::string>& args,
             const std::string& output_path) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDWR);
    int out = output_path.empty() ? devnull
                                  : ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(devnull, 0);
    ::dup2(out, 1);
    ::dup2(devnull, 2);
    // Comes after the output file is opened, so a relative output_path is resolved in the caller's
    // directory and not in cwd.
    if (::chdir(cwd.c_str()) != 0) _exit(127);
    // execvp takes pointers to writable strings and a null pointer at the end, so the arguments
    // are copied first.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    // Reached only if execvp failed. _exit ends the child without running the exit handlers or
    // flushing the buffers it inherited from the test process.
    _exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A program ended by a signal gives -1, which no exit code can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every line of the report read by Python's json (strict UTF-8, one object a line) and
// written back by json.dumps with ASCII only; the members that differ from run to run
// (time, runtime) and the sandbox's paths of the run's start are left out.
constexpr const char* report_reader = R"(
import json, sys
data = open(sys.argv[1], 'rb').read()
assert data == b'' or data.endswith(b'\n'), 'the last line is cut'
volatile = ('time', 'runtime_seconds', 'version', 'arguments', 'scanner', 'tmpdir', 'packers')
out = []
for raw in data.split(b'\n')[:-1]:
    obj = json.loads(raw.decode('utf-8'))
    assert isinstance(obj, dict), raw
    for key in volatile:
        obj.pop(key, None)
    out.append(json.dumps(obj) + '\n')
open(sys.argv[2], 'w').write(''.join(out))
)";

std::vector<std::string> ArchiveTest::report_objects(std::string_view rel) const {
  // Removed before the reader runs, so the result of an earlier call cannot be taken for this one.
  std::string out = sb_.host("report.read");
  ::unlink(out.c_str());
  // A line that is not valid JSON or UTF-8, or a last line without a line feed, raises an error in
  // Python and gives a non-zero code.
  int rc = run_tool(sb_.root(), {"/usr/bin/python3", "-c", report_reader, sb_.host(rel), out});
  EXPECT_EQ(rc, 0) << "Python's json does not read every line of " << rel << ":\n"
                   << read_file(sb_.host(rel));
  return rc == 0 ? lines(std::string_view("report.read")) : std::vector<std::string>{};
}

ArchiveTest::ArchiveTest() {
  RunResult help = sb_.run({"/?"});
  // The banner is taken from the program's own help, so the expected logs follow its wording.
  banner_ = help.out.substr(0, help.out.find('\n'));
  scanner_orders("scan VIRUS 3\n");
  unz_ = unpacker("bin/unz", "unz.rec");
  tmpdir_ = sb_.dos("work");
  packers_ = {{unz_, "-x", ".ZIP"}};
}

std::string ArchiveTest::unpacker(std::string_view rel, std::string_view record_rel) const {
  return sb_.install_fake(rel, "record " + sb_.host(record_rel) + "\nunpack\n");
}

// Installs the fake again under the same path. Recording comes before the given orders, so the
// arguments and the tree are noted whatever those orders do.
void ArchiveTest::scanner_orders(std::string_view orders) {
  scanner_ = sb_.install_fake(
      "bin/skorva",
      "record " + sb_.host("scan.rec") + "\ntree " + sb_.host("tree.rec") + "\n" + std::string(orders));
}

void ArchiveTest::write_ini() const {
  // The closing line feed makes the empty line that ends the [KELPO] body. Lines in kelpo_keys_
  // must therefore bring their own line feeds, or lookups would run on into [Packer1].
  std::string s = "[KELPO]\nscanner=" + scanner_ + "\nappend=0\nmemscan=0\ntmpdir=" + tmpdir_ + "\n" +
                  kelpo_keys_ + "\n";
  // Section numbers start at 1, so packers_[0] becomes [Packer1].
  for (size_t i = 0; i < packers_.size(); ++i)
    s += "[Packer" + std::to_string(i + 1) + "]\npacker=" + packers_[i].packer +
         "\nparms=" + packers_[i].parms + "\nextension=" + packers_[i].extension + "\n\n";
  sb_.write_ini(s);
}

RunResult ArchiveTest::run(const std::vector<std::string>& args, const RunOptions& options) const {
  // Written anew for each run, so changed fields take effect, and a kelpo.ini a test wrote itself
  // would be replaced.
  write_ini();
  RunResult r = sb_.run(args, options);
  EXPECT_FALSE(r.timed_out) << "the run did not end";
  return r;
}

void ArchiveTest::archive(std::string_view rel, const std::vector<std::string>& lines) const {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  sb_.write(rel, text);
}

std::vector<std::string> ArchiveTest::lines(std::string_view rel) const {
  std::vector<std::string> out;
  std::istringstream in(read_file(sb_.host(rel)));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::vector<std::string>> ArchiveTest::trees() const {
  // Starts with one open block, and each "--" opens the next: the lines a, --, b, -- give {a}, {b}
  // and an empty block.
  std::vector<std::vector<std::string>> out(1);
  for (const std::string& line : lines("tree.rec")) {
    if (line == "--")
      out.emplace_back();
    else
      out.back().push_back(line);
  }
  // Drops the block opened after the last "--"; without a record file it drops the starting block,
  // leaving no trees.
  out.pop_back();
  return out;
}

std::string ArchiveTest::arg_dos(std::string_view rel) const { return sb_.dos(rel); }

std::string ArchiveTest::log_head() const {
  return "KELPO for SKORVA Professional logfile - <DATE> <TIME>\r\n\r\n" + banner_ + "\r\n\r\n";
}

std::string ArchiveTest::expected_log(const std::vector<std::string>& events, int found,
                                      int scanned, bool virus) const {
  // Lines of the log end in CR LF, so events are passed without line ends.
  std::string s = log_head();
  for (const std::string& e : events) s += e + "\r\n";
  s += "\r\nArchives found:   " + std::to_string(found) + "\r\nArchives scanned: " +
       std::to_string(scanned) + "\r\n\r\nTotal runtime: <RUNTIME>\r\n\r\n" +
       (virus ? "Viruses detected or suspected." : "No viruses found.") + "\r\n\r\n";
  return s;
}

}  // namespace kelpo::test
