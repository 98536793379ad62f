// The program itself: its command line, its exit codes and its one line on stderr for each
// failure, on archives that libarchive's writer makes.
#include <archive.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <clocale>
#include <fstream>
#include <functional>
#include <thread>

#include "support.h"

extern char** environ;

namespace kelpo::tools::unpack::test {
namespace {

using kelpo::test::write_file;

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class BadUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(BadUsage, IsExitCodeSixWithOneLine) {
  std::vector<std::string> argv{binary()};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  const ProgramResult r = run_program(argv);
  EXPECT_EQ(r.exit_code, 6);
  const auto lines = lines_of(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_TRUE(lines[0].starts_with("kelpo-unpack: bad usage: ")) << lines[0];
}

const UsageCase usage_cases[] = {
    {"NoArguments", {}},
    {"OnlyArchive", {"a.zip"}},
    {"UnknownParm", {"--frobnicate", "a.zip", "/tmp"}},
    {"BadSize", {"-x", "--max-bytes=12Q", "a.zip", "/tmp"}},
    {"EmptyParm", {"", "a.zip", "/tmp"}},
};

INSTANTIATE_TEST_SUITE_P(Args, BadUsage, ::testing::ValuesIn(usage_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Program, HelpExitsZero) {
  EXPECT_EQ(run_program({binary(), "--help"}).exit_code, 0);
}

struct CodeCase {
  const char* name;
  std::function<void(Sandbox&)> make;
  std::vector<std::string> parms;
  int expected;
};

void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

class ExitCodes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ExitCodes, EachFailureSaysWhyInOneLine) {
  Sandbox box;
  GetParam().make(box);
  const ProgramResult r = box.unpack(GetParam().parms);
  EXPECT_EQ(r.exit_code, GetParam().expected) << r.err;
  EXPECT_EQ(lines_of(r.err).size(), GetParam().expected == 0 ? 0u : 1u) << r.err;
}

void plain_zip(Sandbox& b) {
  write_archive(b.archive, {ARCHIVE_FORMAT_ZIP}, {{"a.txt", pattern(5000, 1)}, {"b.txt", "b"}});
}

const CodeCase code_cases[] = {
    {"Unpacked", plain_zip, {"-x"}, 0},
    {"UnpackedWithLimitParms", plain_zip, {"-x", "--max-bytes=1M", "--max-entries=2"}, 0},
    {"NotAnArchive", [](Sandbox& b) { write_file(b.archive, "hello\n"); }, {"-x"}, 1},
    // A FIFO is no archive, and no reader (7z's listing least of all) may wait on it.
    {"ArchiveIsAFifo", [](Sandbox& b) { ASSERT_EQ(::mkfifo(b.archive.c_str(), 0600), 0); },
     {"-x"}, 1},
    {"Damaged",
     [](Sandbox& b) {
       plain_zip(b);
       truncate_file(b.archive, 3000);
     },
     {"-x"}, 2},
    // stdin is a pipe that never ends: asking for a passphrase would hang the run.
    {"Encrypted",
     [](Sandbox& b) {
       write_archive(b.archive, {ARCHIVE_FORMAT_ZIP, {}, "zip:encryption=zipcrypt", "SECRET"},
                     {{"a.txt", "secret"}});
     },
     {"-x"}, 3},
    {"LimitEntries", plain_zip, {"-x", "--max-entries=1"}, 4},
    {"LimitBytes", plain_zip, {"-x", "--max-bytes=4K"}, 4},
    {"LimitFreeSpace", plain_zip, {"-x", "--min-free=1048576T"}, 4},
    {"DestMissing",
     [](Sandbox& b) {
       plain_zip(b);
       kelpo::test::remove_tree(b.dest);
     },
     {"-x"}, 5},
    // The form kelpo.ini can hold: a limit and its value as two words.
    {"LimitBytesTwoWords", plain_zip, {"-x", "--max-bytes", "4K"}, 4},
    {"UnpackedTwoWords", plain_zip, {"-x", "--max-bytes", "1M", "--min-free", "0"}, 0},
    // A zip method that neither libarchive nor the 7z fallback decodes (18, IBM TERSE) is not
    // damage.
    {"UnsupportedZipMethod",
     [](Sandbox& b) {
       write_archive(b.archive, {ARCHIVE_FORMAT_ZIP, {}, "zip:compression=store"},
                     {{"a.txt", pattern(500, 1)}});
       std::string zip = kelpo::test::read_file(b.archive);
       zip[8] = 18;  // the local header's method
       const std::size_t central = zip.find("PK\x01\x02");
       zip[central + 10] = 18;
       write_file(b.archive, zip);
     },
     {"-x"}, 7},
};

INSTANTIATE_TEST_SUITE_P(Codes, ExitCodes, ::testing::ValuesIn(code_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Program, MembersNotCreatedAreReportedAndTheRunStillSucceeds) {
  Sandbox box;
  write_archive(box.archive, {ARCHIVE_FORMAT_TAR_PAX_RESTRICTED},
                {{"a.txt", "A"},
                 {"up", "../../..", Kind::symlink},
                 {"evil\n\x1b[2J", "/etc/passwd", Kind::symlink},
                 {"fifo", "", Kind::fifo}});
  const ProgramResult r = box.unpack();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(lines_of(r.err),
            (std::vector<std::string>{
                "kelpo-unpack: symbolic link not created: up -> ../../..",
                "kelpo-unpack: symbolic link not created: evil\\x0a\\x1b[2J -> /etc/passwd",
                "kelpo-unpack: FIFO not created: fifo"}));
  EXPECT_EQ(files_below(box.dest), (std::map<std::string, std::string>{{"a.txt", "A"}}));
}

TEST(Program, CreatedFilesAreOwnerWritableWhateverTheUmask) {
  Sandbox box;
  write_archive(box.archive, {ARCHIVE_FORMAT_TAR_USTAR},
                {{"d", "", Kind::dir}, {"d/a.txt", "A"}});
  const mode_t old = ::umask(0777);  // inherited by the child
  const ProgramResult r = box.unpack();
  ::umask(old);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(::stat((box.dest + "/d").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0700, 0700u);
  ASSERT_EQ(::stat((box.dest + "/d/a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace kelpo::tools::unpack::test

namespace kelpo::tools::unpack::test {
namespace {

// libarchive 3.6.2 loops without end on a xar whose file is twice a hard-link origin.
void write_looping_xar(const std::string& path) {
  const std::string toc =
      "<?xml version=\"1.0\"?><xar><toc><file id=\"1\"><name>a</name>"
      "<type link=\"original\">file</type><type link=\"original\">file</type>"
      "</file></toc></xar>";
  uLongf zlen = compressBound(toc.size());
  std::string z(zlen, '\0');
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(z.data()), &zlen,
                     reinterpret_cast<const Bytef*>(toc.data()), toc.size()),
            Z_OK);
  z.resize(zlen);
  auto be = [](std::string& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  std::string x = "xar!";
  be(x, 28, 2);  // header size
  be(x, 1, 2);   // version
  be(x, z.size(), 8);
  be(x, toc.size(), 8);
  be(x, 0, 4);   // no checksum
  write_file(path, x + z);
}

TEST(EveryInputEnds, MaxSecondsEndsAHangingReaderWithExitFour) {
  Sandbox box;
  write_looping_xar(box.archive);
  const ProgramResult r = box.unpack({"-x", "--max-seconds", "1"});
  EXPECT_EQ(r.exit_code, 4) << r.err;
  EXPECT_NE(r.err.find("--max-seconds"), std::string::npos) << r.err;
}

// Started with stdin and stderr on /dev/null; returns its pid.
pid_t start(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& s : argv) args.push_back(const_cast<char*>(s.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// The wait status, or -1 when it has not ended within `seconds` (then it is killed).
int wait_at_most(pid_t pid, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

// The signal reaches a run whose reader never looks at a flag: the supervisor ends it and the
// program ends by that signal, long before --max-seconds, leaving DEST as it was.
TEST(EveryInputEnds, StopSignalsEndAHangingReader) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    Sandbox box;
    write_looping_xar(box.archive);
    write_file(box.dest + "/old.txt", "old");
    const Tree before = snapshot(box.dest);
    const pid_t pid = start({binary(), "-x", box.archive, box.dest});
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, sig);
    const int status = wait_at_most(pid, 30);
    ASSERT_NE(status, -1) << "did not end on the signal";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(snapshot(box.dest), before);
  }
}

// Waits until the process `pid` has a handler for `sig` (its SigCgt in /proc). The run sets
// up its handlers for the stop signals last, so once SIGTERM is caught every one is in place
// (a sanitizer's own handler for SIGSEGV is there from the start).
bool wait_until_caught(pid_t pid, int sig) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    if (!status) return false;
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("SigCgt:", 0) != 0) continue;
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      if ((mask >> (sig - 1)) & 1) return true;
    }
    std::this_thread::yield();
  }
  return false;
}

// A reader that crashes (here: the signal of a crash, sent to the hanging reader) ends the
// run as a damaged archive, exit 2, leaving DEST as it was.
TEST(EveryInputEnds, ACrashingReaderIsADamagedArchive) {
#if defined(__SANITIZE_ADDRESS__)
  // The handlers' system calls go through the sanitizer's interceptors there, which are not
  // safe in a signal handler: a signal that lands inside the sanitizer's allocator (the
  // looping reader allocates all the time) can leave the handler waiting on its lock, and
  // runs under load sometimes never ended. The plain build, the one shipped, is tested.
  GTEST_SKIP() << "crash signals are tested in the build without sanitizers";
#endif
  for (const int sig : {SIGSEGV, SIGBUS, SIGABRT}) {
    SCOPED_TRACE(sig);
    Sandbox box;
    write_looping_xar(box.archive);
    write_file(box.dest + "/old.txt", "old");
    const Tree before = snapshot(box.dest);
    const pid_t pid = start({binary(), "-x", box.archive, box.dest});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_until_caught(pid, SIGTERM));
    ::kill(pid, sig);
    const int status = wait_at_most(pid, 30);
    ASSERT_NE(status, -1) << "did not end on the signal";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    EXPECT_EQ(snapshot(box.dest), before);
  }
}

// A zip of 1,000 members of one name: each gets the next number, none is lost.
TEST(Program, SameNameMembersAreNumberedInTurn) {
  Sandbox box;
  std::vector<Member> members;
  for (int i = 0; i < 1000; ++i) members.push_back({"dir/same.txt", std::to_string(i)});
  write_archive(box.archive, {ARCHIVE_FORMAT_ZIP, {}, "zip:compression=store"}, members);
  const ProgramResult r = box.unpack({"-x", "--max-ratio", "0"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 1000; ++i)
    expected[i == 0 ? "dir/same.txt" : "dir/same~" + std::to_string(i) + ".txt"] =
        std::to_string(i);
  EXPECT_EQ(files_below(box.dest), expected);
}

// Names that are not ASCII arrive as written: 7z keeps them in UTF-16 and zip in UTF-8,
// which libarchive hands over only in a UTF-8 locale.
TEST(Program, NamesBeyondAsciiKeepTheirCharacters) {
  const std::string name = "Ünïcødé-日.txt";
  for (const int format : {ARCHIVE_FORMAT_7ZIP, ARCHIVE_FORMAT_ZIP}) {
    SCOPED_TRACE(format);
    Sandbox box;
    // The writer in this process takes the name in the locale's charset too.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    write_archive(box.archive, {format, {}, format == ARCHIVE_FORMAT_ZIP ? "hdrcharset=UTF-8" : ""},
                  {{name, "x"}});
    std::setlocale(LC_CTYPE, "C");
    const ProgramResult r = box.unpack();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(files_below(box.dest), (std::map<std::string, std::string>{{name, "x"}})) << r.err;
  }
}

// An ARCHIVE that exists but cannot be read is not "not an archive". /proc/self/mem is a
// regular file whose first byte gives EIO, even to root.
TEST(Program, UnreadableArchiveIsExitEight) {
  Sandbox box;
  std::vector<std::string> argv{binary(), "-x", "/proc/self/mem", box.dest};
  ProgramResult r = run_program(argv);
  EXPECT_EQ(r.exit_code, 8) << r.err;
  if (::geteuid() != 0) {
    plain_zip(box);
    ASSERT_EQ(::chmod(box.archive.c_str(), 0), 0);
    r = box.unpack();
    EXPECT_EQ(r.exit_code, 8) << r.err;
  }
}

}  // namespace
}  // namespace kelpo::tools::unpack::test
