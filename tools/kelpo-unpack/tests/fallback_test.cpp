// The 7z fallback on what only 7z reads: the samples of Debian's clamav-testfiles, and hostile
// archives (names, links, devices, FIFOs, setuid files, bombs) that must come out exactly as
// they do through libarchive: nothing outside DEST, no link, no special file, no setuid bit,
// nothing left of the private directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>

#include <cstdlib>
#include <functional>
#include <sstream>

#include "support.h"

namespace kelpo::tools::unpack::test {
namespace {

using kelpo::test::make_dirs;
using kelpo::test::read_file;
using kelpo::test::write_file;
using Files = std::map<std::string, std::string>;

const std::string samples = "/usr/share/clamav-testfiles/";

void archiver(const std::vector<std::string>& argv, const std::string& cwd) {
  const ProgramResult r = run_program(argv, cwd);
  ASSERT_EQ(r.exit_code, 0) << argv[0] << ": " << r.err;
}

// --- clamav-testfiles: every sample that 7z unpacks, and the ones only the libraries read ---

struct SampleCase {
  const char* name;
  const char* file;
};

void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.file; }

class ClamavSamples : public ::testing::TestWithParam<SampleCase> {};

// The sample (clam.exe) is one of the files that reach DEST, byte for byte.
TEST_P(ClamavSamples, HandTheTestProgramToTheScanner) {
  const std::string sample = read_file(samples + "clam.exe");
  ASSERT_FALSE(sample.empty()) << "clamav-testfiles is not installed";
  Sandbox box;
  write_file(box.archive, read_file(samples + GetParam().file));
  const ProgramResult r = box.unpack();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  bool found = false;
  for (const auto& [path, content] : files_below(box.dest)) found = found || content == sample;
  EXPECT_TRUE(found) << "clam.exe is not among the files unpacked";
}

const SampleCase sample_cases[] = {
    {"SevenZip", "clam.7z"},          {"Zip", "clam.zip"},
    {"ZipBzip2", "clam.bz2.zip"},     {"ZipDeflate64", "clam.d64.zip"},
    {"ZipImplode", "clam.impl.zip"},  {"Arj", "clam.arj"},
    {"Cab", "clam.cab"},              {"Chm", "clam.chm"},
    {"Szdd", "clam.exe.szdd"},        {"Nsis", "clam-nsis.exe"},
    {"Bzip2", "clam.exe.bz2"},        {"TarGzip", "clam.tar.gz"},
    {"CpioNewc", "clam.newc.cpio"},   {"CpioOdc", "clam.odc.cpio"},
    {"CpioBinLe", "clam.bin-le.cpio"}, {"CpioBinBe", "clam.bin-be.cpio"},
};

INSTANTIATE_TEST_SUITE_P(Samples, ClamavSamples, ::testing::ValuesIn(sample_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A file that is no archive stays "not an archive", though 7z would take a program apart.
TEST(ClamavSamplesNot, AProgramIsNoArchive) {
  Sandbox box;
  write_file(box.archive, read_file(samples + "clam.exe"));
  EXPECT_EQ(box.unpack().exit_code, 1);
}

// --- which files reach 7z: counted through a 7z that records its calls -------------------

struct Counted {
  ProgramResult result;
  std::size_t calls_of_7z = 0;
};

// Runs the build of the program whose 7z is a script that records each call.
Counted unpack_counting_7z(const Sandbox& box, const std::string& archive) {
  const std::string calls = box.root.host("7z-calls");
  ::setenv("KELPO_TEST_7Z_CALLS", calls.c_str(), 1);
  Counted c;
  c.result = run_program({KELPO_UNPACK_RECORDING_7Z, "-x", archive, box.dest});
  ::unsetenv("KELPO_TEST_7Z_CALLS");
  c.calls_of_7z = lines_of(read_file(calls)).size();
  return c;
}

// The extensions the sample kelpo.ini hands to kelpo-unpack.
std::vector<std::string> sample_extensions() {
  std::vector<std::string> out;
  std::istringstream ini(read_file(KELPO_SAMPLE_INI));
  for (std::string line; std::getline(ini, line);) {
    if (!line.starts_with("extension=")) continue;
    std::istringstream words(line.substr(line.find('=') + 1));
    for (std::string ext; words >> ext;) out.push_back(ext);
  }
  return out;
}

// A plain file named like an archive is "not an archive" from kelpo-unpack alone: no 7z is
// started for it, whatever its extension, its size or its content.
TEST(SevenZipGate, APlainFileUnderEveryExtensionStartsNo7z) {
  const std::vector<std::string> extensions = sample_extensions();
  ASSERT_GT(extensions.size(), 10u) << "no extension= line in " KELPO_SAMPLE_INI;
  std::string text;
  while (text.size() < 40000) text += "Plain text, and no archive at all.\n";
  // Bytes of no pattern (a fixed sequence of a linear congruential generator).
  std::string data(70000, '\0');
  std::uint32_t x = 12345;
  for (char& byte : data) byte = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  const std::pair<const char*, std::string> contents[] = {
      {"text past every signature's place", text},
      {"a short text", "hello\n"},
      {"data", data},
      {"a text that begins like nothing", "PKZIP was here\n" + text},
  };
  for (const std::string& ext : extensions) {
    for (const auto& [what, content] : contents) {
      SCOPED_TRACE(ext + ": " + what);
      Sandbox box;
      const std::string archive = box.root.host("plain" + ext);
      write_file(archive, content);
      const Counted c = unpack_counting_7z(box, archive);
      EXPECT_EQ(c.result.exit_code, 1) << c.result.err;
      EXPECT_EQ(c.calls_of_7z, 0u) << c.result.err;
      EXPECT_EQ(lines_of(c.result.err).size(), 1u) << c.result.err;
    }
  }
}

// What only 7z reads still reaches it, and what the libraries read never does.
TEST(SevenZipGate, The7zFormatsReachItAndTheLibrariesFormatsDoNot) {
  struct Row {
    const char* file;
    int exit_code;
    bool reaches_7z;
  };
  const Row rows[] = {
      {"clam.arj", 0, true},       {"clam.d64.zip", 0, true},   {"clam.impl.zip", 0, true},
      {"clam-nsis.exe", 0, true},  {"clam.exe", 1, true},  // a program: 7z's listing refuses it
      {"clam.zip", 0, false},      {"clam.7z", 0, false},       {"clam.bz2.zip", 0, false},
      {"clam.cab", 0, false},      {"clam.chm", 0, false},      {"clam.exe.szdd", 0, false},
      {"clam.tar.gz", 0, false},   {"clam.exe.bz2", 0, false},  {"clam.newc.cpio", 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    Sandbox box;
    const std::string content = read_file(samples + row.file);
    ASSERT_FALSE(content.empty()) << "clamav-testfiles is not installed";
    write_file(box.archive, content);
    const Counted c = unpack_counting_7z(box, box.archive);
    EXPECT_EQ(c.result.exit_code, row.exit_code) << c.result.err;
    if (row.reaches_7z) {
      EXPECT_GE(c.calls_of_7z, 1u);
    } else {
      EXPECT_EQ(c.calls_of_7z, 0u);
    }
  }
}

// --- hostile archives through the fallback ----------------------------------------------

// A deflate stream that never uses a match of length 258 (short members) is a deflate64
// stream too: relabelled as method 9, libarchive's zip is one that only 7z reads, with every
// member the test chose.
void write_deflate64_zip(const std::string& path, const std::vector<Member>& members) {
  write_archive(path, {ARCHIVE_FORMAT_ZIP, {}, "zip:compression=deflate"}, members);
  std::string zip = read_file(path);
  int relabelled = 0;
  for (const auto& [sig, at] : {std::pair{std::string("PK\x03\x04"), 8}, {std::string("PK\x01\x02"), 10}})
    for (std::size_t i = zip.find(sig); i != std::string::npos; i = zip.find(sig, i + 4))
      if (zip[i + at] == 8) zip[i + at] = 9, ++relabelled;
  ASSERT_GT(relabelled, 0) << "no deflate member to relabel";
  write_file(path, zip);
}

// Every entry below DEST is a directory or a plain file that the owner can read and write,
// with no setuid, setgid or exec bits. Nothing is left of 7z's private directory either.
void expect_only_plain_entries(const std::string& dest) {
  for (const auto& [path, what] : snapshot(dest)) {
    EXPECT_FALSE(path.starts_with(".kelpo-unpack-")) << path;
    if (what == "dir") continue;
    ASSERT_TRUE(what.starts_with("file:")) << path << " is " << what;
    const int mode = std::stoi(what.substr(5));
    EXPECT_EQ(mode & 07111, 0) << path;
    EXPECT_EQ(mode & 0600, 0600) << path;
  }
}

TEST(FallbackHostile, NamesAreRewrittenInsideDestAndLinksNeverMade) {
  Sandbox box;
  write_deflate64_zip(box.archive, {{"../../up.txt", "up"},
                                    {"/abs/x.txt", "abs"},
                                    {"C:\\WIN\\X.DLL", "dll"},
                                    {"ctl\x01name.txt", "ctl"},
                                    {"out", "../decoy", Kind::symlink},
                                    {"pw", "/etc/passwd", Kind::symlink},
                                    {"suid.bin", "suid"},
                                    {"taken.txt", "new"}});
  ASSERT_EQ(run_program({"/usr/bin/7z", "t", box.archive}).exit_code, 0) << "no deflate64 zip";
  write_file(box.dest + "/taken.txt", "old");
  ASSERT_EQ(::symlink("../decoy", (box.dest + "/up.txt").c_str()), 0);
  const ProgramResult r = box.unpack();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ::unlink((box.dest + "/up.txt").c_str());
  EXPECT_EQ(files_below(box.dest), (Files{{"up~1.txt", "up"},
                                          {"abs/x.txt", "abs"},
                                          {"WIN/X.DLL", "dll"},
                                          {"ctl\x01name.txt", "ctl"},
                                          {"suid.bin", "suid"},
                                          {"taken.txt", "old"},
                                          {"taken~1.txt", "new"}}));
  expect_only_plain_entries(box.dest);
  EXPECT_NE(r.err.find("symbolic link not created: out"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("symbolic link not created: pw"), std::string::npos) << r.err;
}

// A squashfs image holds what a tree holds: a setuid file, hard links, links out of DEST, a
// FIFO and a device (pseudo files of mksquashfs).
TEST(FallbackHostile, SpecialFilesLinksAndSetuidOfAFileSystemImage) {
  Sandbox box;
  const std::string src = box.root.host("src");
  make_dirs(src + "/d");
  write_file(src + "/a.txt", "A");
  write_file(src + "/d/b.txt", "B");
  ASSERT_EQ(::link((src + "/a.txt").c_str(), (src + "/hard.txt").c_str()), 0);
  write_file(src + "/suid", "S");
  ASSERT_EQ(::chmod((src + "/suid").c_str(), 06755), 0);
  ASSERT_EQ(::symlink("../../decoy", (src + "/out").c_str()), 0);
  ASSERT_EQ(::symlink("/etc/passwd", (src + "/pw").c_str()), 0);
  archiver({"/usr/bin/mksquashfs", ".", box.archive, "-noappend", "-quiet", "-p",
            "fifo i 644 0 0 f", "-p", "dev c 644 0 0 1 3"},
           src);
  const ProgramResult r = box.unpack();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Files files = files_below(box.dest);
  for (const auto& [path, data] :
       Files{{"a.txt", "A"}, {"hard.txt", "A"}, {"d/b.txt", "B"}, {"suid", "S"}})
    EXPECT_EQ(files.count(path) ? files.at(path) : "(missing)", data) << path;
  // 7z makes the FIFO and the device as empty plain files, if at all; nothing else arrives.
  for (const auto& [path, data] : files)
    EXPECT_TRUE(data.size() == 1 || path == "fifo" || path == "dev") << path;
  expect_only_plain_entries(box.dest);
  EXPECT_NE(r.err.find("symbolic link not created: out"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("symbolic link not created: pw"), std::string::npos) << r.err;
}

// A bomb by overlap through 7z: one deflate64 entry listed 300 times. The listing's declared
// sizes meet --max-ratio before 7z writes anything.
TEST(FallbackHostile, OverlappingEntriesMeetTheLimits) {
  Sandbox box;
  const std::string src = box.root.host("src");
  make_dirs(src);
  write_file(src + "/z0000.bin", pattern(64 * 1024, 9));
  archiver({"/usr/bin/7z", "a", "-bd", "-tzip", "-mm=Deflate64", box.root.host("z.zip"), "z0000.bin"},
           src);
  const std::string zip = read_file(box.root.host("z.zip"));
  write_file(box.archive, with_overlapping_entries(zip, 2));
  ProgramResult r = box.unpack();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(files_below(box.dest).size(), 2u);
  kelpo::test::remove_tree(box.dest);
  make_dirs(box.dest);
  write_file(box.archive, with_overlapping_entries(zip, 300));
  r = box.unpack({"-x", "--ratio-min-size", "1M", "--max-ratio", "100"});
  EXPECT_EQ(r.exit_code, 4) << r.err;
  EXPECT_NE(r.err.find("--max-ratio"), std::string::npos) << r.err;
}

struct LimitCase {
  const char* name;
  std::vector<std::string> parms;
  const char* says;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class FallbackLimits : public ::testing::TestWithParam<LimitCase> {};

// 8 members of 1 MiB of zeros, deflate64 by 7z: the listing's declared sizes and count meet
// the limits before anything is written, and DEST stays as it was.
TEST_P(FallbackLimits, HoldOnTheDeclaredSizesFirst) {
  Sandbox box;
  const std::string src = box.root.host("src");
  make_dirs(src);
  for (int i = 0; i < 8; ++i) write_file(src + "/z" + std::to_string(i), std::string(1 << 20, '\0'));
  archiver({"/usr/bin/7z", "a", "-bd", "-tzip", "-mm=Deflate64", box.root.host("z.zip"), "."}, src);
  ASSERT_EQ(::rename(box.root.host("z.zip").c_str(), box.archive.c_str()), 0);
  const ProgramResult r = box.unpack(GetParam().parms);
  EXPECT_EQ(r.exit_code, 4) << r.err;
  EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
}

const LimitCase limit_cases[] = {
    {"Bytes", {"-x", "--max-bytes", "4M", "--max-ratio", "0"}, "--max-bytes"},
    {"Entries", {"-x", "--max-entries", "5", "--max-ratio", "0"}, "--max-entries"},
    {"Ratio", {"-x", "--ratio-min-size", "1M", "--max-ratio", "100"}, "--max-ratio"},
};

INSTANTIATE_TEST_SUITE_P(Limits, FallbackLimits, ::testing::ValuesIn(limit_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- no member lost: what 7z's extraction does not deliver is taken out again ------------

struct LostCase {
  const char* name;
  std::vector<Member> members;
  Files expected;          // every regular file below DEST
  const char* says = "";   // a line stderr must hold, when set
};

void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

class FallbackLosesNoMember : public ::testing::TestWithParam<LostCase> {};

// Each zip (deflate64, so only 7z reads it) holds a member that 7z's extraction loses; the
// sample reaches DEST all the same, under a name of kelpo-unpack's choosing.
TEST_P(FallbackLosesNoMember, EveryListedFileReachesDest) {
  Sandbox box;
  write_deflate64_zip(box.archive, GetParam().members);
  const ProgramResult r = box.unpack();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(files_below(box.dest), GetParam().expected);
  expect_only_plain_entries(box.dest);
  EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
}

const std::string sample = "X5O!P%@AP-SAMPLE";
const std::string long_name = std::string(300, 'x') + ".com";

const LostCase lost_cases[] = {
    // 7z's -y lets the later member overwrite the earlier one.
    {"SameNameTwice", {{"e.com", sample}, {"e.com", "clean"}},
     {{"e.com", "clean"}, {"e~1.com", sample}}},
    {"SameNameThrice", {{"d/e.com", sample}, {"d/e.com", "two"}, {"d/e.com", "three"}},
     {{"d/e.com", "three"}, {"d/e~1.com", sample}, {"d/e~2.com", "two"}}},
    // 7z cannot make a directory where it made a file, or below a link it made.
    {"FileThenBelowIt", {{"n", "N"}, {"n/e.com", sample}}, {{"n", "N"}, {"n~1/e.com", sample}}},
    {"LinkInsideThenBelowIt", {{"l1", ".", Kind::symlink}, {"l1/e.com", sample}},
     {{"l1/e.com", sample}}, "symbolic link not created: l1"},
    {"LinkOutThenBelowIt", {{"l1", "/etc", Kind::symlink}, {"l1/e.com", sample}},
     {{"l1/e.com", sample}}, "symbolic link not created: l1"},
    // 7z's listing shows a line break as "_"; the file it wrote is the member all the same.
    {"LineBreakInTheName", {{"a\nb.com", sample}}, {{"a\nb.com", sample}}},
    // Longer than the host takes: 7z cannot create it; kelpo-unpack cuts the name.
    {"NameOf300Bytes", {{long_name, sample}}, {{std::string(196, 'x') + ".com", sample}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, FallbackLosesNoMember, ::testing::ValuesIn(lost_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Two members named with a line break: 7z keeps the second; the first, fetched again by its
// listed name ("a_b.com"), is not found under it. The run says so and takes everything back.
TEST(FallbackLosesNoMemberOrFails, AMemberThatCannotBeFetchedIsExitTwo) {
  Sandbox box;
  write_deflate64_zip(box.archive, {{"a\nb.com", sample}, {"a\nb.com", "clean"}});
  const ProgramResult r = box.unpack();
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_NE(r.err.find("member a_b.com of archive " + box.archive + " did not reach DEST"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(files_below(box.dest).empty());
}

// --- limits while 7z writes ----------------------------------------------------------------

struct FullCase {
  const char* name;
  const char* fs_size;
  // Makes the archive at `archive`, with a scratch directory `work` outside DEST.
  std::function<void(const std::string& archive, const std::string& work)> make;
  std::vector<std::string> parms;
};

void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }

class FallbackOnASmallFileSystem : public ::testing::TestWithParam<FullCase> {};

// DEST on a small tmpfs: the run ends with exit 4 (--min-free) before the file system is
// full, and DEST holds what it held before.
TEST_P(FallbackOnASmallFileSystem, KeepsMinFreeAndTakesBackWhatWasWritten) {
  Sandbox box;
  SmallFileSystem fs(box.dest, GetParam().fs_size);
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (not root?)";
  write_file(box.dest + "/old.txt", "old");
  const Tree before = snapshot(box.dest);
  const std::string work = box.root.host("work");
  make_dirs(work);
  GetParam().make(box.archive, work);
  const ProgramResult r = box.unpack(GetParam().parms);
  EXPECT_EQ(r.exit_code, 4) << r.err;
  EXPECT_NE(r.err.find("DEST would keep less than"), std::string::npos) << r.err;
  EXPECT_EQ(snapshot(box.dest), before);
}

// 150 MiB of zeros (a sparse file, so the test costs no disk) in a deflate64 zip of 600 KB.
void declaring_150_mib(const std::string& archive, const std::string& work) {
  const std::string zeros = work + "/zeros.bin";
  write_file(zeros, "");
  ASSERT_EQ(::truncate(zeros.c_str(), 150 << 20), 0);
  archiver({"/usr/bin/7z", "a", "-bd", "-tzip", "-mm=Deflate64", "-mx=1", work + "/z.zip", "zeros.bin"},
           work);
  ASSERT_EQ(::rename((work + "/z.zip").c_str(), archive.c_str()), 0);
}

// 6,000 members of one byte: the listing declares 6,000 bytes, but each file takes a page
// of the tmpfs, 24 MiB in all.
void many_small_files(const std::string& archive, const std::string&) {
  std::vector<Member> members;
  for (int i = 0; i < 6000; ++i) members.push_back({"f" + std::to_string(i) + ".txt", "x"});
  write_deflate64_zip(archive, members);
}

const FullCase full_cases[] = {
    {"DeclaresMoreThanItHolds", "64m", declaring_150_mib, {"-x"}},
    {"ManySmallFilesFillIt", "16m", many_small_files, {"-x", "--min-free", "8M"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, FallbackOnASmallFileSystem, ::testing::ValuesIn(full_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelpo::tools::unpack::test
