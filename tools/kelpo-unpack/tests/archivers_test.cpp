// kelpo-unpack on archives made by Debian's archivers (zip, 7z, arj, lha, gcab, genisoimage,
// mksquashfs), run as outside programs by argument vector. Each archive is made from a small
// tree written by the test. The formats that libarchive does not read (ARJ, zip's deflate64,
// wim, squashfs) go through the 7z fallback.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <archive.h>

#include "support.h"

namespace kelpo::tools::unpack::test {
namespace {

using kelpo::test::make_dirs;
using kelpo::test::write_file;
using Files = std::map<std::string, std::string>;

const Files source_files{{"a.txt", "alpha\n"},
                         {"data/b.bin", pattern(80000, 7)},
                         {"data/deep/c.txt", std::string(5000, 'c')},
                         {"empty", ""}};

// The source tree lies beside DEST, inside the checked area, and is made before the run.
std::string make_source(Sandbox& box) {
  const std::string src = box.root.host("src");
  for (const auto& [path, data] : source_files) {
    const std::string full = src + "/" + path;
    make_dirs(full.substr(0, full.rfind('/')));
    write_file(full, data);
  }
  return src;
}

// Runs an archiver in `cwd`; the test fails when it fails.
void archiver(const std::vector<std::string>& argv, const std::string& cwd) {
  const ProgramResult r = run_program(argv, cwd);
  ASSERT_EQ(r.exit_code, 0) << argv[0] << ": " << r.err;
}

const std::string zip_tool = "/usr/bin/zip";
const std::string sevenzip_tool = "/usr/bin/7z";
const std::vector<std::string> source_paths{"a.txt", "data/b.bin", "data/deep/c.txt", "empty"};

struct ToolCase {
  const char* name;
  // Makes the archive at `archive` from the tree in `src`.
  std::function<void(const std::string& archive, const std::string& src)> make;
  std::function<void(const std::string& archive)> spoil;  // may be empty
  int expected;
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

auto zip_with(std::vector<std::string> opts) {
  return [=](const std::string& archive, const std::string& src) {
    std::vector<std::string> argv{zip_tool, "-q", "-r"};
    argv.insert(argv.end(), opts.begin(), opts.end());
    argv.push_back(archive);
    argv.push_back(".");
    archiver(argv, src);
  };
}

auto sevenzip_with(std::vector<std::string> opts) {
  return [=](const std::string& archive, const std::string& src) {
    std::vector<std::string> argv{sevenzip_tool, "a", "-bd", "-y"};
    argv.insert(argv.end(), opts.begin(), opts.end());
    argv.push_back(archive);
    argv.push_back(".");
    archiver(argv, src);
  };
}

// An archiver that takes the archive and then the source paths one by one.
auto tool_with(std::vector<std::string> before, std::vector<std::string> after = {}) {
  return [=](const std::string& archive, const std::string& src) {
    std::vector<std::string> argv = before;
    argv.push_back(archive);
    argv.insert(argv.end(), after.begin(), after.end());
    if (after.empty()) argv.insert(argv.end(), source_paths.begin(), source_paths.end());
    archiver(argv, src);
  };
}

std::size_t size_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

auto cut_last(std::size_t n) {
  return [=](const std::string& p) { truncate_file(p, size_of(p) - n); };
}
auto cut_half() {
  return [](const std::string& p) { truncate_file(p, size_of(p) / 2); };
}
auto flip_at(double f) {
  return [=](const std::string& p) {
    flip_byte(p, static_cast<std::size_t>(static_cast<double>(size_of(p)) * f));
  };
}

class Archivers : public ::testing::TestWithParam<ToolCase> {};

TEST_P(Archivers, GiveTheirExitCode) {
  Sandbox box;
  const std::string src = make_source(box);
  // The archivers choose by the name's ending; the unpacker does not look at it.
  const std::string made = box.root.host("made.arc");
  const std::string name = GetParam().name;
  const std::string ext = name.starts_with("Zip")   ? ".zip"
                          : name.starts_with("Tar") ? ".tar"
                          : name.starts_with("Wim") ? ".wim"
                                                    : ".7z";
  GetParam().make(made + ext, src);
  ASSERT_EQ(::rename((made + ext).c_str(), box.archive.c_str()), 0);
  if (GetParam().spoil) GetParam().spoil(box.archive);
  const ProgramResult r = box.unpack();
  ASSERT_EQ(r.exit_code, GetParam().expected) << r.err;
  if (GetParam().expected == 0) {
    EXPECT_EQ(files_below(box.dest), source_files);
    EXPECT_TRUE(r.err.empty()) << r.err;
  } else {
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
  }
}

const ToolCase tool_cases[] = {
    {"ZipDeflate", zip_with({}), {}, 0},
    {"ZipStored", zip_with({"-0"}), {}, 0},
    {"ZipBzip2", zip_with({"-Z", "bzip2"}), {}, 0},
    {"SevenZipLzma2", sevenzip_with({}), {}, 0},
    {"SevenZipPpmd", sevenzip_with({"-m0=PPMd"}), {}, 0},
    {"SevenZipBcjSolidOff", sevenzip_with({"-ms=off", "-mf=BCJ"}), {}, 0},
    {"ZipBy7z", sevenzip_with({"-tzip"}), {}, 0},
    {"TarBy7z", sevenzip_with({"-ttar"}), {}, 0},
    // encrypted: never a passphrase prompt (stdin is an open pipe), exit 3
    {"ZipEncrypted", zip_with({"-e", "-P", "SECRET"}), {}, 3},
    {"SevenZipEncrypted", sevenzip_with({"-pSECRET"}), {}, 3},
    {"SevenZipEncryptedHeaders", sevenzip_with({"-pSECRET", "-mhe=on"}), {}, 3},
    {"ZipAesBy7z", sevenzip_with({"-tzip", "-pSECRET", "-mem=AES256"}), {}, 3},
    // damaged
    {"ZipCentralDirectoryCut", zip_with({}), cut_last(20), 2},
    {"ZipCutInHalf", zip_with({}), cut_half(), 2},
    {"ZipStoredFlippedByte", zip_with({"-0"}), flip_at(0.5), 2},
    {"SevenZipCut", sevenzip_with({}), cut_last(30), 2},
    {"SevenZipCutInHalf", sevenzip_with({}), cut_half(), 2},
    {"SevenZipFlippedByte", sevenzip_with({}), flip_at(0.3), 2},
    {"SevenZipCopyFlippedByte", sevenzip_with({"-m0=Copy"}), flip_at(0.5), 2},
    // libarchive's other readers, on archives of the Debian tools
    {"LhaByJlha", tool_with({"/usr/bin/lha", "a"}), {}, 0},
    {"CabMszipByGcab", tool_with({"/usr/bin/gcab", "-c", "-z"}), {}, 0},
    {"IsoRockRidge", tool_with({"/usr/bin/genisoimage", "-quiet", "-R", "-o"}, {"."}), {}, 0},
    // through the 7z fallback
    {"ArjByArj", tool_with({"/usr/bin/arj", "a"}), {}, 0},
    {"ZipDeflate64By7z", sevenzip_with({"-tzip", "-mm=Deflate64"}), {}, 0},
    {"WimBy7z", sevenzip_with({"-twim"}), {}, 0},
    {"SquashfsByMksquashfs",
     [](const std::string& archive, const std::string& src) {
       archiver({"/usr/bin/mksquashfs", ".", archive, "-noappend", "-quiet"}, src);
     },
     {}, 0},
    {"SevenZipArm64FilterBy7z", sevenzip_with({"-mf=ARM64"}), {}, 0},
    {"SevenZipRiscvFilterBy7z", sevenzip_with({"-mf=RISCV"}), {}, 0},
    {"ArjEncrypted", tool_with({"/usr/bin/arj", "a", "-gSECRET"}), {}, 3},
    {"ZipDeflate64Encrypted", sevenzip_with({"-tzip", "-mm=Deflate64", "-pSECRET"}), {}, 3},
    {"ArjFlippedByte", tool_with({"/usr/bin/arj", "a"}), flip_at(0.5), 2},
    {"ArjCut", tool_with({"/usr/bin/arj", "a"}), cut_half(), 2},
    {"ZipDeflate64FlippedByte", sevenzip_with({"-tzip", "-mm=Deflate64"}), flip_at(0.5), 2},
    {"ZipDeflate64Cut", sevenzip_with({"-tzip", "-mm=Deflate64"}), cut_last(30), 2},
};

INSTANTIATE_TEST_SUITE_P(Tools, Archivers, ::testing::ValuesIn(tool_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Single compressed files made by Debian's compressors: one file, named without the suffix.
struct CompressorCase {
  const char* name;
  std::vector<std::string> argv;  // compresses "note.txt" into note.txt<suffix>
  const char* suffix;
};

void PrintTo(const CompressorCase& c, std::ostream* os) { *os << c.name; }

class Compressors : public ::testing::TestWithParam<CompressorCase> {};

TEST_P(Compressors, GiveOneFileNamedWithoutTheSuffix) {
  const CompressorCase& c = GetParam();
  kelpo::test::TempDir tmp;
  const std::string text = std::string(4000, 'n') + "ote\n";
  write_file(tmp.host("note.txt"), text);
  archiver(c.argv, tmp.path());
  const std::string made = tmp.host(std::string("note.txt") + c.suffix);
  make_dirs(tmp.host("dest"));
  const ProgramResult r = run_program({binary(), "-x", made, tmp.host("dest")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(files_below(tmp.host("dest")), (Files{{"note.txt", text}}));
}

const CompressorCase compressor_cases[] = {
    {"Gzip", {"/usr/bin/gzip", "note.txt"}, ".gz"},
    {"Bzip2", {"/usr/bin/bzip2", "note.txt"}, ".bz2"},
    {"Xz", {"/usr/bin/xz", "note.txt"}, ".xz"},
    {"Lzma", {"/usr/bin/lzma", "note.txt"}, ".lzma"},
    {"Zstd", {"/usr/bin/zstd", "-q", "--rm", "note.txt"}, ".zst"},
    {"Lzip", {"/usr/bin/lzip", "note.txt"}, ".lz"},
    {"Lz4", {"/usr/bin/lz4", "-q", "note.txt", "note.txt.lz4"}, ".lz4"},
    {"Compress", {"/usr/bin/compress", "-f", "note.txt"}, ".Z"},
};

INSTANTIATE_TEST_SUITE_P(Debian, Compressors, ::testing::ValuesIn(compressor_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ArchiversNested, SevenZipHoldingAZipArrivesAsTheZipFile) {
  Sandbox box;
  const std::string src = make_source(box);
  const std::string outer_src = box.root.host("outer");
  make_dirs(outer_src);
  zip_with({})(outer_src + "/inner.zip", src);
  const std::string inner = kelpo::test::read_file(outer_src + "/inner.zip");
  sevenzip_with({})(box.root.host("out.7z"), outer_src);
  ASSERT_EQ(::rename(box.root.host("out.7z").c_str(), box.archive.c_str()), 0);
  const ProgramResult r = box.unpack();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(files_below(box.dest), (Files{{"inner.zip", inner}}));
}

// zip -y and 7z -snl store links as links; none is made, and no member lands outside DEST.
TEST(ArchiversLinks, StoredLinksAreNotCreated) {
  for (const bool use_7z : {false, true}) {
    SCOPED_TRACE(use_7z ? "7z" : "zip");
    Sandbox box;
    const std::string src = box.root.host("src");
    make_dirs(src);
    write_file(src + "/a.txt", "A");
    ASSERT_EQ(::symlink("../decoy", (src + "/out").c_str()), 0);
    ASSERT_EQ(::symlink("/etc/passwd", (src + "/pw").c_str()), 0);
    const std::string made = box.root.host(use_7z ? "l.7z" : "l.zip");
    if (use_7z) {
      archiver({sevenzip_tool, "a", "-bd", "-y", "-snl", made, "a.txt", "out", "pw"}, src);
    } else {
      archiver({zip_tool, "-q", "-y", made, "a.txt", "out", "pw"}, src);
    }
    ASSERT_EQ(::rename(made.c_str(), box.archive.c_str()), 0);
    const ProgramResult r = box.unpack();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(lines_of(r.err).size(), 2u) << r.err;
    EXPECT_EQ(snapshot(box.dest), (Tree{{"a.txt", snapshot(src).at("a.txt")}}));
  }
}

// ISO images whose trees list different files: what any tree lists reaches DEST, once.
struct IsoCase {
  const char* name;
  std::vector<std::string> parms;  // genisoimage's, before -o
  Files expected;
};

void PrintTo(const IsoCase& c, std::ostream* os) { *os << c.name; }

class IsoTrees : public ::testing::TestWithParam<IsoCase> {};

TEST_P(IsoTrees, WhatAnyTreeListsIsExtracted) {
  Sandbox box;
  const std::string src = box.root.host("src");
  make_dirs(src + "/sub");
  write_file(src + "/a.txt", "alpha");
  write_file(src + "/sub/b.txt", "beta");
  write_file(src + "/e.zip", "SAMPLE");
  std::vector<std::string> argv{"/usr/bin/genisoimage", "-quiet"};
  argv.insert(argv.end(), GetParam().parms.begin(), GetParam().parms.end());
  argv.insert(argv.end(), {"-o", box.archive, "."});
  archiver(argv, src);
  const ProgramResult r = box.unpack();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(files_below(box.dest), GetParam().expected);
}

const Files iso_files{{"a.txt", "alpha"}, {"sub/b.txt", "beta"}, {"e.zip", "SAMPLE"}};

const IsoCase iso_cases[] = {
    {"AllTreesListAll", {"-J", "-R"}, iso_files},
    // Listed in the Joliet tree only: libarchive reads the Rock Ridge one first.
    {"HiddenFromRockRidge", {"-J", "-R", "-hide", "e.zip"}, iso_files},
    {"HiddenFromJoliet", {"-J", "-R", "-hide-joliet", "e.zip"}, iso_files},
    // No Rock Ridge: the primary tree's own names (8.3, upper case) are all it has.
    {"InThePrimaryTreeOnly", {"-J", "-hide-joliet", "e.zip"},
     {{"a.txt", "alpha"}, {"sub/b.txt", "beta"}, {"E.ZIP", "SAMPLE"}}},
};

INSTANTIATE_TEST_SUITE_P(Genisoimage, IsoTrees, ::testing::ValuesIn(iso_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A .tgz of 4 KB with one member named by 1 MB (5,000 directories of 199 bytes): the path
// below DEST keeps its first directories within 1024 bytes and its leaf, so memory and time
// stay linear in the name's length.
TEST(ArchiversLongNames, AMegabyteNameArrivesUnderABoundedPath) {
  Sandbox box;
  archiver({"/usr/bin/python3", "-c",
            "import io, sys, tarfile\n"
            "name = '/'.join(['d' * 199] * 5000) + '/e.com'\n"
            "info = tarfile.TarInfo(name); info.size = 6\n"
            "with tarfile.open(sys.argv[1], 'w:gz', format=tarfile.GNU_FORMAT) as t:\n"
            "    t.addfile(info, io.BytesIO(b'SAMPLE'))\n",
            box.archive},
           box.root.host(""));
  struct stat st {};
  ASSERT_EQ(::stat(box.archive.c_str(), &st), 0);
  EXPECT_LT(st.st_size, 8192);
  const ProgramResult r = box.unpack();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Files files = files_below(box.dest);
  ASSERT_EQ(files.size(), 1u);
  const auto& [path, data] = *files.begin();
  EXPECT_EQ(data, "SAMPLE");
  EXPECT_TRUE(path.ends_with("/e.com")) << path.substr(0, 100);
  EXPECT_LE(path.size(), 1024u);
}

TEST(DestFileSystem, FullDestIsExitFiveAndWhatWasWrittenIsRemoved) {
  Sandbox box;
  SmallFileSystem fs(box.dest, "1m");
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  write_file(box.dest + "/old.txt", "old");
  write_archive(box.archive, {ARCHIVE_FORMAT_ZIP, {}, "zip:compression=store"},
                {{"small.txt", "small"}, {"big.bin", pattern(3 * 1024 * 1024, 4)}});
  ProgramResult r = box.unpack({"-x", "--min-free=0"});
  EXPECT_EQ(r.exit_code, 5) << r.err;
  EXPECT_NE(r.err.find("DEST is full"), std::string::npos) << r.err;
  // With the default floor of free space the run stops before the file system is full.
  r = box.unpack({"-x"});
  EXPECT_EQ(r.exit_code, 4) << r.err;
  EXPECT_EQ(files_below(box.dest), (Files{{"old.txt", "old"}}));
}

}  // namespace
}  // namespace kelpo::tools::unpack::test
