// The program itself: its command line, its exit codes and its one line on stderr for each
// failure, on archives that libarchive's writer makes.
#include <archive.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "support.h"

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
