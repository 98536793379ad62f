// The sample kelpo.ini for Debian's arj, tried line by line: its [Packer1] lines drive a
// real arj over real .arj archives, with the fake scanner of the archive tests.
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "e2e/archive_fixture.h"

namespace kelpo::test {
namespace {

std::string source_dir() {
  std::string hlp = KELPO_HLP;
  return hlp.substr(0, hlp.rfind('/'));
}

// The key lines of one section of a sample ini, as KELPO's reader takes them: the
// section runs from its header to the first empty line, the value follows the last "=".
std::map<std::string, std::string> sample_section(const std::string& file,
                                                  const std::string& section) {
  std::ifstream in(file);
  std::map<std::string, std::string> keys;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (!inside) {
      inside = line == "[" + section + "]";
      continue;
    }
    if (line.empty()) break;
    size_t eq = line.find('=');
    if (line[0] != ';' && eq != std::string::npos)
      keys[line.substr(0, eq)] = line.substr(line.rfind('=') + 1);
  }
  return keys;
}

// Runs a program with an argument vector in `cwd` and returns its exit code.
int run_program(const std::vector<std::string>& argv, const std::string& cwd) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (::chdir(cwd.c_str()) != 0) _exit(127);
    ::freopen("/dev/null", "w", stdout);
    ::execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ArchiveTest, SampleIniDrivesDebianArj) {
  std::map<std::string, std::string> packer =
      sample_section(source_dir() + "/examples/kelpo-arj.ini", "Packer1");
  ASSERT_EQ(packer.count("packer"), 1u);
  ASSERT_EQ(packer.count("parms"), 1u);
  ASSERT_EQ(packer.count("extension"), 1u);
  if (!exists("/usr/bin/arj")) GTEST_SKIP() << "arj is not installed";
  packers_ = {{packer["packer"], packer["parms"], packer["extension"]}};

  sb_.write("src/clean/letter.txt", "a clean letter\n");
  sb_.write("src/bad/sub/payload.txt", "VIRUS inside\n");
  sb_.mkdir("data/deep");
  ASSERT_EQ(run_program({"/usr/bin/arj", "a", "-y", "-r", sb_.host("data/clean.arj"), "*"},
                        sb_.host("src/clean")),
            0);
  ASSERT_EQ(run_program({"/usr/bin/arj", "a", "-y", "-r", sb_.host("data/deep/bad.arj"), "*"},
                        sb_.host("src/bad")),
            0);
  sb_.write("data/broken.arj", "no archive at all\n");

  RunResult r = run({sb_.dos("data")});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::string log_text = log();
  EXPECT_NE(log_text.find("SKORVA VIRUSALERT: " + arg_dos("data") + "\\deep\\bad.arj\r\n"),
            std::string::npos)
      << log_text;
  EXPECT_NE(log_text.find("Unable to unpack:  " + arg_dos("data") + "\\broken.arj  (Errorlevel: "),
            std::string::npos)
      << log_text;
  EXPECT_EQ(log_text.find("clean.arj"), std::string::npos) << "a clean archive logs nothing";
  EXPECT_NE(log_text.find("Archives found:   3\r\nArchives scanned: 2\r\n"), std::string::npos)
      << log_text;
  // The scanner saw the archive that arj could not read, as a copy, and the unpacked
  // members, subdirectory included.
  std::vector<std::vector<std::string>> seen = trees();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (std::vector<std::string>{"f broken.arj"}));
  EXPECT_EQ(seen[1], (std::vector<std::string>{"f letter.txt"}));
  EXPECT_EQ(seen[2], (std::vector<std::string>{"d sub", "f sub/payload.txt"}));
}

// arj x -y writes a member over the archive it unpacks when the two share a name: OUTER.ARJ
// holds B.ARJ, which holds another B.ARJ with the sample. That inner B.ARJ is a nested
// archive of its own, unpacked in turn, not deleted unscanned as the archive it replaced.
TEST_F(ArchiveTest, DebianArjMemberOfTheArchivesOwnNameIsUnpacked) {
  std::map<std::string, std::string> packer =
      sample_section(source_dir() + "/examples/kelpo-arj.ini", "Packer1");
  if (!exists("/usr/bin/arj")) GTEST_SKIP() << "arj is not installed";
  packers_ = {{packer["packer"], packer["parms"], packer["extension"]}};
  // Compressible, so that the marker never shows in an archive's own bytes.
  sb_.write("src/in2/payload.txt", "VIRUS inside" + std::string(400, '.') + "\n");
  sb_.mkdir("src/in1");
  sb_.mkdir("data");
  ASSERT_EQ(run_program({"/usr/bin/arj", "a", "-y", sb_.host("src/in1/B.ARJ"), "payload.txt"},
                        sb_.host("src/in2")),
            0);
  ASSERT_EQ(run_program({"/usr/bin/arj", "a", "-y", sb_.host("src/B.ARJ"), "B.ARJ"}, sb_.host("src/in1")), 0);
  ASSERT_EQ(run_program({"/usr/bin/arj", "a", "-y", sb_.host("data/OUTER.ARJ"), "B.ARJ"}, sb_.host("src")), 0);

  RunResult r = run({sb_.dos("data")});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(log(), expected_log({"SKORVA VIRUSALERT: " + arg_dos("data") + "\\OUTER.ARJ"}, 1, 1, true));
  EXPECT_EQ(trees(), (std::vector<std::vector<std::string>>{{"f payload.txt"}}));
}

}  // namespace
}  // namespace kelpo::test
