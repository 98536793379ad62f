// kelpo-unpack on archives that libarchive's writer makes in the test: every case checks
// that nothing outside DEST changed, and that a failed run left DEST as it found it.
#include <archive.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <set>

#include "dest/dest.h"
#include "readers/libarchive.h"
#include "unpack.h"
#include "dest/journal.h"
#include "support.h"

namespace kelpo::tools::unpack {
namespace {

using kelpo::test::make_dirs;
using kelpo::test::write_file;
using test::ArchiveSpec;
using test::Kind;
using test::Member;
using Files = std::map<std::string, std::string>;

class UnpackFixture {
 protected:
  kelpo::test::TempDir root;
  const std::string dest = root.host("dest");
  const std::string archive = root.host("in.arc");

  UnpackFixture() {
    make_dirs(dest);
    make_dirs(root.host("decoy"));
    write_file(root.host("decoy/keep.txt"), "keep");
  }

  // Runs the unpacker in-process and checks the two promises that hold for every run.
  Outcome run(const Limits& limits = {}, const std::string& path = {}) {
    const test::Tree outside = test::snapshot(root.path(), "dest");
    const test::Tree inside = test::snapshot(dest);
    Options options{limits, path.empty() ? archive : path, dest};
    Outcome out = unpack(options);
    EXPECT_EQ(test::snapshot(root.path(), "dest"), outside) << "something outside DEST changed";
    if (out.code != ExitCode::unpacked) {
      EXPECT_EQ(test::snapshot(dest), inside) << "a failed run left something in DEST";
    } else {
      EXPECT_TRUE(out.message.empty());
    }
    return out;
  }

  void expect_no_links_in_dest() {
    for (const auto& [path, what] : test::snapshot(dest)) {
      EXPECT_FALSE(what.starts_with("link:") && !preexisting_links.contains(path)) << path;
    }
  }

  std::set<std::string> preexisting_links;
};

class UnpackTest : public UnpackFixture, public ::testing::Test {};

// --- every format round trip -------------------------------------------------------------

struct FormatCase {
  const char* name;
  ArchiveSpec spec;
  bool flat = false;  // the format holds no directories
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class FormatRoundTrip : public UnpackFixture, public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatRoundTrip, EveryMemberArrivesByteForByte) {
  const FormatCase& c = GetParam();
  const Files flat_files{{"top.bin", test::pattern(70000, 1)},
                         {"empty.txt", ""},
                         {"nested.zip", test::pattern(3000, 2)}};
  Files files = flat_files;
  std::vector<Member> members;
  if (!c.flat) {
    members.push_back({"docs", "", Kind::dir});
    files["docs/readme.txt"] = "read me\n";
    files["docs/deep/x.dat"] = test::pattern(1000, 3);
  }
  for (const auto& [name, data] : files) members.push_back({name, data, Kind::file});
  test::write_archive(archive, c.spec, members);

  const Outcome out = run();
  ASSERT_EQ(out.code, ExitCode::unpacked) << out.message;
  EXPECT_EQ(test::files_below(dest), files);
  // The member's setuid and exec bits are not restored; the owner can always write.
  for (const auto& [path, content] : files) {
    struct stat st {};
    ASSERT_EQ(::stat((dest + "/" + path).c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07111, 0u) << path;
    EXPECT_EQ(st.st_mode & 0600, 0600u) << path;
  }
  EXPECT_EQ(out.files, files.size());
  EXPECT_EQ(out.not_created, 0u);
}

const FormatCase format_cases[] = {
    {"TarUstar", {ARCHIVE_FORMAT_TAR_USTAR, {}, "", ""}},
    {"TarPax", {ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, {}, "", ""}},
    {"TarGnu", {ARCHIVE_FORMAT_TAR_GNUTAR, {}, "", ""}},
    {"TarGzip", {ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, {ARCHIVE_FILTER_GZIP}, "", ""}},
    {"TarBzip2", {ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, {ARCHIVE_FILTER_BZIP2}, "", ""}},
    {"TarXz", {ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, {ARCHIVE_FILTER_XZ}, "", ""}},
    {"TarZstd", {ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, {ARCHIVE_FILTER_ZSTD}, "", ""}},
    {"TarLzip", {ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, {ARCHIVE_FILTER_LZIP}, "", ""}},
    {"TarLzma", {ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, {ARCHIVE_FILTER_LZMA}, "", ""}},
    {"TarCompress", {ARCHIVE_FORMAT_TAR_USTAR, {ARCHIVE_FILTER_COMPRESS}, "", ""}},
    {"TarLz4", {ARCHIVE_FORMAT_TAR_USTAR, {ARCHIVE_FILTER_LZ4}, "", ""}},
    {"TarUuencoded", {ARCHIVE_FORMAT_TAR_USTAR, {ARCHIVE_FILTER_UU}, "", ""}},
    {"TarGzipInXz", {ARCHIVE_FORMAT_TAR_USTAR, {ARCHIVE_FILTER_GZIP, ARCHIVE_FILTER_XZ}, "", ""}},
    {"CpioNewc", {ARCHIVE_FORMAT_CPIO_SVR4_NOCRC, {}, "", ""}},
    {"CpioOdc", {ARCHIVE_FORMAT_CPIO_POSIX, {ARCHIVE_FILTER_GZIP}, "", ""}},
    {"ZipDeflate", {ARCHIVE_FORMAT_ZIP, {}, "", ""}},
    {"ZipStore", {ARCHIVE_FORMAT_ZIP, {}, "zip:compression=store", ""}},
    {"SevenZipLzma", {ARCHIVE_FORMAT_7ZIP, {}, "", ""}},
    {"SevenZipCopy", {ARCHIVE_FORMAT_7ZIP, {}, "7zip:compression=store", ""}},
    {"SevenZipBzip2", {ARCHIVE_FORMAT_7ZIP, {}, "7zip:compression=bzip2", ""}},
    {"ArSvr4", {0, {}, "", "", "arsvr4"}, true},
    {"ArBsd", {0, {}, "", "", "arbsd"}, true},
    {"Xar", {ARCHIVE_FORMAT_XAR, {}, "", ""}},
    {"Iso9660", {ARCHIVE_FORMAT_ISO9660, {}, "", ""}},
};

INSTANTIATE_TEST_SUITE_P(Formats, FormatRoundTrip, ::testing::ValuesIn(format_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// No LHA writer for every method is at hand, so the test lays out a level-0 archive itself:
// header size, header checksum, method, sizes, time, attribute, level, name, CRC-16 of the
// data; then the packed data; a zero byte ends the archive.
std::uint16_t crc16_arc(const std::string& data) {
  std::uint16_t crc = 0;
  for (unsigned char c : data) {
    crc ^= c;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

using Packer = std::function<std::string(const std::string&)>;
std::string stored(const std::string& data) { return data; }

// -lz5- (LArc, 4K window) packed as literals only: a flag byte of eight 1-bits (literal)
// before each run of eight bytes.
std::string lz5_literals(const std::string& data) {
  std::string out;
  for (std::size_t i = 0; i < data.size(); i += 8) out += '\xff' + data.substr(i, 8);
  return out;
}

// -lzs- (LArc, 2K window) packed as literals only: a 1-bit and the byte's eight bits, most
// significant bit first.
std::string lzs_literals(const std::string& data) {
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  auto put = [&](unsigned value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      acc = (acc << 1) | ((value >> i) & 1);
      if (++bits == 8) {
        out += static_cast<char>(acc);
        acc = 0;
        bits = 0;
      }
    }
  };
  for (unsigned char c : data) put(0x100u | c, 9);
  if (bits > 0) out += static_cast<char>(acc << (8 - bits));
  return out;
}

std::string lha_level0(const std::vector<std::pair<std::string, std::string>>& members,
                       const std::string& method = "-lh0-", const Packer& pack = stored) {
  auto le = [](std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  std::string out;
  for (const auto& [name, data] : members) {
    const std::string packed = pack(data);
    std::string h = method;
    le(h, static_cast<std::uint32_t>(packed.size()), 4);
    le(h, static_cast<std::uint32_t>(data.size()), 4);
    le(h, 0x5a210000, 4);  // a DOS date and time
    h += '\x20';            // attribute: archive
    h += '\0';              // header level 0
    h += static_cast<char>(name.size());
    h += name;
    le(h, crc16_arc(data), 2);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    out += static_cast<char>(h.size());
    out += static_cast<char>(sum & 0xff);
    out += h + packed;
  }
  return out + '\0';
}

TEST_F(UnpackTest, LhaRoundTripAndDamage) {
  const std::string data = test::pattern(5000, 8);
  const std::string lha = lha_level0({{"A.TXT", "lha member"}, {"SUB\\B.BIN", data}});
  write_file(archive, lha);
  Outcome out = run();
  ASSERT_EQ(out.code, ExitCode::unpacked) << out.message;
  EXPECT_EQ(test::files_below(dest), (Files{{"A.TXT", "lha member"}, {"SUB/B.BIN", data}}));
  kelpo::test::remove_tree(dest);
  make_dirs(dest);
  std::string damaged = lha;
  damaged[damaged.size() - 100] ^= 0x55;
  write_file(archive, damaged);
  out = run();
  EXPECT_EQ(out.code, ExitCode::damaged) << out.message;
}

// libarchive decodes lh0 and lh5 to lh7; the LArc methods come through liblhasa, and a method
// no reader knows is "unsupported", not damage.
struct LzhCase {
  const char* name;
  const char* method;
  Packer pack;
  ExitCode expected;
};

void PrintTo(const LzhCase& c, std::ostream* os) { *os << c.name; }

class LzhMethods : public UnpackFixture, public ::testing::TestWithParam<LzhCase> {};

TEST_P(LzhMethods, DecodeOrSayWhy) {
  const LzhCase& c = GetParam();
  // Lower-case names: liblhasa, like lha, lowers a DOS name that is all upper case.
  const Files files{{"a.txt", "lzh member"}, {"sub/b.bin", test::pattern(5000, 8)}};
  write_file(archive, lha_level0({{"a.txt", files.at("a.txt")}, {"sub\\b.bin", files.at("sub/b.bin")}},
                                 c.method, c.pack));
  const Outcome out = run();
  ASSERT_EQ(out.code, c.expected) << out.message;
  if (c.expected == ExitCode::unpacked) {
    EXPECT_EQ(test::files_below(dest), files);
  }
  if (c.expected != ExitCode::unpacked || std::string(c.method) == "-lh0-") return;
  // The CRC-16 of each member is checked on this path too.
  std::string damaged = lha_level0({{"a.txt", "lzh member"}}, c.method, c.pack);
  damaged[damaged.size() - 4] ^= 0x55;
  write_file(archive, damaged);
  EXPECT_EQ(run().code, ExitCode::damaged);
}

const LzhCase lzh_cases[] = {
    {"Lh0", "-lh0-", stored, ExitCode::unpacked},
    {"Lz5", "-lz5-", lz5_literals, ExitCode::unpacked},
    {"Lzs", "-lzs-", lzs_literals, ExitCode::unpacked},
    {"UnknownMethod", "-lh9-", stored, ExitCode::unsupported},
};

INSTANTIATE_TEST_SUITE_P(Methods, LzhMethods, ::testing::ValuesIn(lzh_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- what unzip would extract, the scanner sees -------------------------------------------

std::string le16(unsigned v) { return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xffff) + le16(v >> 16); }

std::string zip_of(const std::vector<Member>& members) {
  kelpo::test::TempDir tmp;
  test::write_archive(tmp.host("z.zip"), {ARCHIVE_FORMAT_ZIP, {}, "zip:compression=store"}, members);
  return kelpo::test::read_file(tmp.host("z.zip"));
}

std::string tar_of(const std::vector<Member>& members) {
  kelpo::test::TempDir tmp;
  test::write_archive(tmp.host("t.tar"), {ARCHIVE_FORMAT_TAR_USTAR}, members);
  return kelpo::test::read_file(tmp.host("t.tar"));
}

std::uint32_t get32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// The first local entry of `hidden` (a zip of one member) put before the central directory of
// `shown`, whose end record is moved on to match: unzip lists it, the directory does not.
std::string with_unlisted_entry(std::string shown, const std::string& hidden) {
  const std::string entry = hidden.substr(0, hidden.find("PK\x01\x02"));
  const std::size_t cd = shown.find("PK\x01\x02");
  shown.insert(cd, entry);
  const std::size_t eocd = shown.rfind("PK\x05\x06");
  const std::string moved = le32(get32(shown, eocd + 16) + static_cast<std::uint32_t>(entry.size()));
  shown.replace(eocd + 16, 4, moved);
  return shown;
}

// A zip whose local header names the entry "a.txt" where the central directory names it
// "X.TAR" (names of one length): unzip and 7z go by the directory.
std::string with_other_local_name() {
  std::string zip = zip_of({{"X.TAR", "tar data"}});
  zip.replace(30, 5, "a.txt");
  return zip;
}

// A zip of one member whose central directory names it `name` (the local header keeps "a.txt").
std::string with_central_name(const std::string& name) {
  std::string zip = zip_of({{"a.txt", "a"}});
  const std::size_t cd = zip.find("PK\x01\x02");
  zip.replace(cd + 46, 5, name);
  zip.replace(cd + 28, 2, le16(static_cast<unsigned>(name.size())));
  const std::size_t eocd = zip.rfind("PK\x05\x06");
  zip.replace(eocd + 12, 4, le32(get32(zip, eocd + 12) + static_cast<std::uint32_t>(name.size()) - 5));
  return zip;
}

// Each entry alone is sound (64K of data that does not compress); 300 listings of it write
// 300 times its data from an archive that holds it once.
TEST_F(UnpackTest, OverlappingEntriesCountAsWrittenAndMeetTheLimits) {
  kelpo::test::TempDir tmp;
  test::write_archive(tmp.host("z.zip"), {ARCHIVE_FORMAT_ZIP},
                      {{"z0000.bin", test::pattern(64 * 1024, 9)}});
  const std::string zip = kelpo::test::read_file(tmp.host("z.zip"));
  write_file(archive, test::with_overlapping_entries(zip, 2));
  Outcome out = run();
  ASSERT_EQ(out.code, ExitCode::unpacked) << out.message;
  EXPECT_EQ(test::files_below(dest).size(), 2u);
  kelpo::test::remove_tree(dest);
  make_dirs(dest);
  write_file(archive, test::with_overlapping_entries(zip, 300));
  Limits limits;
  limits.ratio_min_size = 1 * kMiB;
  limits.max_ratio = 100;
  out = run(limits);
  EXPECT_EQ(out.code, ExitCode::limit) << out.message;
  EXPECT_NE(out.message.find("--max-ratio"), std::string::npos) << out.message;
}

struct ReadingCase {
  const char* name;
  std::function<std::string()> make;
  Files expected;
};

void PrintTo(const ReadingCase& c, std::ostream* os) { *os << c.name; }

class OtherReadings : public UnpackFixture, public ::testing::TestWithParam<ReadingCase> {};

TEST_P(OtherReadings, ReachDestBesideLibarchivesReading) {
  write_file(archive, GetParam().make());
  const Outcome out = run();
  ASSERT_EQ(out.code, ExitCode::unpacked) << out.message;
  EXPECT_EQ(test::files_below(dest), GetParam().expected);
}

const ReadingCase reading_cases[] = {
    {"CentralNameOverLocalName", with_other_local_name,
     {{"a.txt", "tar data"}, {"X.TAR", "tar data"}}},
    // Every C-string reader (libarchive, unzip) sees ".." here; the kernel would too, so the
    // name must not reach a directory as "..\0x".
    {"CentralNameWithANul", [] { return with_central_name(std::string("..\0x/evil.txt", 14)); },
     {{"a.txt", "a"}, {"unnamed", "a"}}},
    {"UnlistedLocalEntry",
     [] { return with_unlisted_entry(zip_of({{"shown.txt", "shown"}}), zip_of({{"hidden.txt", "HIDDEN"}})); },
     {{"shown.txt", "shown"}, {"hidden.txt", "HIDDEN"}}},
    {"UnlistedEntryOfATakenName",
     [] { return with_unlisted_entry(zip_of({{"a.txt", "shown"}}), zip_of({{"a.txt", "HIDDEN"}})); },
     {{"a.txt", "shown"}, {"a~1.txt", "HIDDEN"}}},
    {"TarWithAZipAfterIt",
     [] { return tar_of({{"intar.txt", "IN TAR"}}) + zip_of({{"inzip.txt", "IN ZIP"}}); },
     {{"intar.txt", "IN TAR"}, {"as-zip/inzip.txt", "IN ZIP"}}},
    // The directory's place comes from the zip64 end record when there is one.
    {"Zip64EndRecordTakesNoEntryTwice",
     [] {
       kelpo::test::TempDir tmp;
       test::write_archive(tmp.host("z.zip"), {ARCHIVE_FORMAT_ZIP, {}, "zip:compression=store,zip:zip64"},
                           {{"a.txt", "A"}, {"b.txt", "B"}});
       return kelpo::test::read_file(tmp.host("z.zip"));
     },
     {{"a.txt", "A"}, {"b.txt", "B"}}},
    // A zip kept in a tar is a member, not a second reading of the tar.
    {"ZipKeptInATarStaysOneFile", [] { return tar_of({{"z.zip", zip_of({{"x.txt", "x"}})}}); },
     {{"z.zip", zip_of({{"x.txt", "x"}})}}},
    // A stored zip inside a zip stays one file: its entries lie inside a listed entry.
    {"StoredZipInAZip", [] { return zip_of({{"inner.zip", zip_of({{"x.txt", "x"}})}}); },
     {{"inner.zip", zip_of({{"x.txt", "x"}})}}},
};

INSTANTIATE_TEST_SUITE_P(Zip, OtherReadings, ::testing::ValuesIn(reading_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Names through liblhasa are rewritten like any member's: nothing lands outside DEST.
TEST_F(UnpackTest, LzhNamesThroughLiblhasaStayInsideDest) {
  write_file(archive, lha_level0({{"..\\..\\up.txt", "up"}, {"\\abs\\x.txt", "abs"}},
                                 "-lz5-", lz5_literals));
  const Outcome out = run();
  ASSERT_EQ(out.code, ExitCode::unpacked) << out.message;
  EXPECT_EQ(test::files_below(dest), (Files{{"up.txt", "up"}, {"abs/x.txt", "abs"}}));
}

// --- Microsoft's single compressed files, laid out by the test (libmspack) ---------------

// KWAJ with the original name in its header; method 0 stores, 1 XORs each byte with 0xFF.
std::string kwaj(unsigned method, const std::string& data, const std::string& name = "hello") {
  const std::string names = name + '\0' + "txt" + '\0';
  const std::string head_tail = le32(static_cast<std::uint32_t>(data.size())) + names;
  std::string out = std::string("KWAJ\x88\xf0\x27\xd1", 8) + le16(method) +
                    le16(static_cast<unsigned>(14 + head_tail.size())) + le16(0x01 | 0x08 | 0x10) +
                    head_tail;
  for (char c : data) out += method == 1 ? static_cast<char>(~c) : c;
  return out;
}

// SZDD (COMPRESS.EXE) packed as literals only: a control byte of eight 1-bits before each run
// of eight bytes.
std::string szdd_literals(char missing, const std::string& data) {
  std::string out = std::string("SZDD\x88\xf0\x27\x33", 8) + 'A' + missing +
                    le32(static_cast<std::uint32_t>(data.size()));
  for (std::size_t i = 0; i < data.size(); i += 8) out += '\xff' + data.substr(i, 8);
  return out;
}

struct MsCase {
  const char* name;
  const char* file;  // the archive's own name
  std::function<std::string(const std::string&)> make;
  ExitCode expected;
  const char* made = "";
};

void PrintTo(const MsCase& c, std::ostream* os) { *os << c.name; }

class MicrosoftFiles : public UnpackFixture, public ::testing::TestWithParam<MsCase> {};

TEST_P(MicrosoftFiles, AreOneFileNamedAsTheirHeaderSays) {
  const MsCase& c = GetParam();
  const std::string data = test::pattern(3000, 5);
  const std::string path = root.host(c.file);
  write_file(path, c.make(data));
  const Outcome out = run({}, path);
  ASSERT_EQ(out.code, c.expected) << out.message;
  if (c.expected == ExitCode::unpacked) {
    EXPECT_EQ(test::files_below(dest), (Files{{c.made, data}}));
  }
}

const MsCase ms_cases[] = {
    {"KwajStored", "x.kwj", [](const std::string& d) { return kwaj(0, d); }, ExitCode::unpacked,
     "hello.txt"},
    {"KwajXor", "x.kwj", [](const std::string& d) { return kwaj(1, d); }, ExitCode::unpacked,
     "hello.txt"},
    // The name in the header is rewritten like any member's.
    {"KwajNameClimbsOut", "x.kwj", [](const std::string& d) { return kwaj(0, d, "../../x"); },
     ExitCode::unpacked, "x.txt"},
    {"KwajUnknownMethod", "x.kwj", [](const std::string& d) { return kwaj(9, d); },
     ExitCode::unsupported},
    {"SzddLiterals", "note.tx_", [](const std::string& d) { return szdd_literals('t', d); },
     ExitCode::unpacked, "note.txt"},
};

// libmspack writes through the run's limits: a KWAJ file larger than --max-bytes stops there.
TEST_F(UnpackTest, MicrosoftFilesMeetTheLimits) {
  Limits limits;
  limits.max_bytes = 1000;
  write_file(archive, kwaj(0, test::pattern(3000, 5)));
  EXPECT_EQ(run(limits).code, ExitCode::limit);
}

INSTANTIATE_TEST_SUITE_P(Formats, MicrosoftFiles, ::testing::ValuesIn(ms_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- single compressed files --------------------------------------------------------------

struct SingleCase {
  const char* name;
  int filter;
  const char* file;  // the archive's name
  const char* made = "note.txt";
};

void PrintTo(const SingleCase& c, std::ostream* os) { *os << c.name; }

class SingleCompressedFile : public UnpackFixture, public ::testing::TestWithParam<SingleCase> {};

TEST_P(SingleCompressedFile, IsOneFileNamedWithoutTheSuffix) {
  const std::string data = test::pattern(70000, 4);
  const std::string path = root.host(GetParam().file);
  test::write_archive(path, {ARCHIVE_FORMAT_RAW, {GetParam().filter}, "", ""}, {{"x", data}});
  const Outcome out = run({}, path);
  ASSERT_EQ(out.code, ExitCode::unpacked) << out.message;
  EXPECT_EQ(test::files_below(dest), (Files{{GetParam().made, data}}));
}

const SingleCase single_cases[] = {
    {"Gzip", ARCHIVE_FILTER_GZIP, "note.txt.gz"},
    {"GzipDosName", ARCHIVE_FILTER_GZIP, "NOTE.TXT.GZ", "NOTE.TXT"},
    {"Bzip2", ARCHIVE_FILTER_BZIP2, "note.txt.bz2"},
    {"Xz", ARCHIVE_FILTER_XZ, "note.txt.xz"},
    {"Lzma", ARCHIVE_FILTER_LZMA, "note.txt.lzma"},
    {"Lzip", ARCHIVE_FILTER_LZIP, "note.txt.lz"},
    {"Zstd", ARCHIVE_FILTER_ZSTD, "note.txt.zst"},
    {"Compress", ARCHIVE_FILTER_COMPRESS, "note.txt.Z"},
    {"Lz4", ARCHIVE_FILTER_LZ4, "note.txt.lz4"},
    // The reader is chosen by the content: the name's suffix may say something else or nothing.
    {"XzNamedGz", ARCHIVE_FILTER_XZ, "note.txt.gz"},
    {"GzipWithoutSuffix", ARCHIVE_FILTER_GZIP, "note.txt"},
};

INSTANTIATE_TEST_SUITE_P(Filters, SingleCompressedFile, ::testing::ValuesIn(single_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SingleFileName, DropsTheCompressionSuffix) {
  const std::pair<const char*, const char*> cases[] = {
      {"/w/a.txt.gz", "a.txt"}, {"A.TXT.GZ", "A.TXT"},  {"b.tgz", "b.tar"},  {"B.TGZ", "B.tar"},
      {"c.tar.xz", "c.tar"},    {"d.Z", "d"},           {"e.lz4", "e"},      {"f.lz", "f"},
      {"plain", "plain"},       {"/w/.gz", ".gz"},      {"g.zst", "g"},      {"h.bz2", "h"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(single_file_name(in), want) << in;
}

// A zip of no member (its end record alone, with or without a comment) is unpacked, with
// nothing in it; an end record that counts members it does not hold is no empty zip.
TEST_F(UnpackTest, EmptyZipIsUnpackedWithNothingInIt) {
  const std::string end("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20);
  for (const std::string& comment : {std::string(), std::string("made empty")}) {
    std::string zip = end;
    zip += static_cast<char>(comment.size());
    zip += '\0';
    write_file(archive, zip + comment);
    const Outcome out = run();
    EXPECT_EQ(out.code, ExitCode::unpacked) << comment << ": " << out.message;
    EXPECT_EQ(test::files_below(dest), Files{}) << comment;
  }
  std::string counting = end;
  counting[8] = counting[10] = 1;  // one member on this disk, one in all
  write_file(archive, counting + std::string("\0\0", 2));
  EXPECT_NE(run().code, ExitCode::unpacked);
  EXPECT_EQ(test::files_below(dest), Files{});
}

TEST_F(UnpackTest, NestedArchiveIsOneFileForTheScannerToFind) {
  const std::string inner = root.host("inner.zip");
  test::write_archive(inner, {ARCHIVE_FORMAT_ZIP, {}, "", ""}, {{"inside.txt", "inside"}});
  const std::string inner_bytes = kelpo::test::read_file(inner);
  test::write_archive(archive, {ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, {ARCHIVE_FILTER_GZIP}, "", ""},
                      {{"pack/inner.zip", inner_bytes}});
  const Outcome out = run();
  ASSERT_EQ(out.code, ExitCode::unpacked) << out.message;
  EXPECT_EQ(test::files_below(dest), (Files{{"pack/inner.zip", inner_bytes}}));
}

// --- names, links and what DEST already holds --------------------------------------------

TEST_F(UnpackTest, HostileNamesAreRewrittenInsideDestNeverSkipped) {
  const std::string decoy_abs = root.host("decoy/keep.txt");
  test::write_archive(archive, {ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, {}, "", ""},
                      {{"../../evil1.txt", "1"},
                       {decoy_abs, "2"},
                       {"C:\\win\\evil3.txt", "3"},
                       {"a/../../evil4.txt", "4"},
                       {"..\\..\\evil5.txt", "5"},
                       {"C:", "6"},
                       {"dup.txt", "7"},
                       {"dup.txt", "8"},
                       {"bad\nname\x1b.txt", "9"}});
  const Outcome out = run();
  ASSERT_EQ(out.code, ExitCode::unpacked) << out.message;
  EXPECT_EQ(test::files_below(dest), (Files{{"evil1.txt", "1"},
                                            {decoy_abs.substr(1), "2"},
                                            {"win/evil3.txt", "3"},
                                            {"a/evil4.txt", "4"},
                                            {"evil5.txt", "5"},
                                            {"unnamed", "6"},
                                            {"dup.txt", "7"},
                                            {"dup~1.txt", "8"},
                                            {"bad\nname\x1b.txt", "9"}}));
}

struct LinkCase {
  const char* name;
  int format;
  bool hardlinks;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class LinksAndSpecials : public UnpackFixture, public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinksAndSpecials, AreNeverCreatedAndNothingIsWrittenThroughThem) {
  std::vector<Member> members{{"a.txt", "A"},
                              {"out", "../decoy", Kind::symlink},
                              {"out/evil.txt", "E"},
                              {"abs", root.host("decoy/keep.txt"), Kind::symlink},
                              {"abs", "over the link"}};
  Files expected{{"a.txt", "A"}, {"out/evil.txt", "E"}, {"abs", "over the link"}};
  std::uint64_t not_created = 2;
  if (GetParam().hardlinks) {
    members.push_back({"h.txt", "a.txt", Kind::hardlink});
    members.push_back({"lost.txt", "../decoy/keep.txt", Kind::hardlink});
    members.push_back({"pipe", "", Kind::fifo});
    members.push_back({"null", "", Kind::chardev});
    expected["h.txt"] = "A";
    not_created += 3;
  }
  test::write_archive(archive, {GetParam().format, {}, "", ""}, members);
  const Outcome out = run();
  ASSERT_EQ(out.code, ExitCode::unpacked) << out.message;
  EXPECT_EQ(test::files_below(dest), expected);
  EXPECT_EQ(out.not_created, not_created);
  EXPECT_EQ(out.notes.size(), not_created);
  expect_no_links_in_dest();
  for (const auto& [path, what] : test::snapshot(dest)) {
    EXPECT_TRUE(what == "dir" || what.starts_with("file:")) << path << " is " << what;
  }
}

const LinkCase link_cases[] = {
    {"TarPax", ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, true},
    {"TarGnu", ARCHIVE_FORMAT_TAR_GNUTAR, true},
    {"Zip", ARCHIVE_FORMAT_ZIP, false},
};

INSTANTIATE_TEST_SUITE_P(Links, LinksAndSpecials, ::testing::ValuesIn(link_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UnpackTest, LinksAlreadyInDestAreNotFollowed) {
  ASSERT_EQ(::symlink("../decoy", (dest + "/pre").c_str()), 0);
  ASSERT_EQ(::symlink("../decoy/keep.txt", (dest + "/prefile.txt").c_str()), 0);
  ASSERT_EQ(::symlink("../decoy/new.txt", (dest + "/dangling").c_str()), 0);
  preexisting_links = {"pre", "prefile.txt", "dangling"};
  write_file(dest + "/old.txt", "old");
  test::write_archive(archive, {ARCHIVE_FORMAT_ZIP, {}, "", ""},
                      {{"pre/evil.txt", "E"}, {"prefile.txt", "F"}, {"dangling", "D"},
                       {"old.txt", "new"}});
  const Outcome out = run();
  ASSERT_EQ(out.code, ExitCode::unpacked) << out.message;
  const test::Tree tree = test::snapshot(dest);
  EXPECT_EQ(tree.at("pre"), "link:../decoy");
  EXPECT_EQ(tree.at("prefile.txt"), "link:../decoy/keep.txt");
  EXPECT_EQ(tree.at("dangling"), "link:../decoy/new.txt");
  EXPECT_EQ(test::files_below(dest), (Files{{"pre~1/evil.txt", "E"},
                                            {"prefile~1.txt", "F"},
                                            {"dangling~1", "D"},
                                            {"old.txt", "old"},
                                            {"old~1.txt", "new"}}));
}

TEST_F(UnpackTest, DirectoryMemberBesideAFileOfTheSameNameGetsItsOwnName) {
  write_file(dest + "/sub", "a file");
  test::write_archive(archive, {ARCHIVE_FORMAT_TAR_USTAR, {}, "", ""},
                      {{"sub/", "", Kind::dir}, {"sub/in.txt", "in"}, {"sub/more.txt", "more"}});
  const Outcome out = run();
  ASSERT_EQ(out.code, ExitCode::unpacked) << out.message;
  EXPECT_EQ(test::files_below(dest),
            (Files{{"sub", "a file"}, {"sub~1/in.txt", "in"}, {"sub~1/more.txt", "more"}}));
}

// --- failures: exit code and nothing left behind -----------------------------------------

struct FailCase {
  const char* name;
  std::function<void(const std::string& archive, const std::string& root)> make;
  ExitCode expected;
  std::function<void(Limits&)> limits = [](Limits&) {};
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class Failures : public UnpackFixture, public ::testing::TestWithParam<FailCase> {};

TEST_P(Failures, EndWithTheirCodeAndTakeBackEverything) {
  // What DEST held before the run stays, links included.
  write_file(dest + "/old.txt", "old");
  ASSERT_EQ(::symlink("../decoy", (dest + "/pre").c_str()), 0);
  make_dirs(dest + "/olddir");
  GetParam().make(archive, root.path());
  Limits limits;
  GetParam().limits(limits);
  const Outcome out = run(limits);
  EXPECT_EQ(out.code, GetParam().expected) << out.message;
  EXPECT_FALSE(out.message.empty());
  EXPECT_EQ(out.message.find('\n'), std::string::npos);
}

// Members whose data fills most of the archive, so that a byte in the middle is data.
std::vector<Member> two_members() {
  return {{"first.txt", test::pattern(40000, 5)},
          {"olddir/second.bin", test::pattern(60000, 6)}};
}

auto make_with(ArchiveSpec spec, std::vector<Member> members,
               std::function<void(const std::string&)> mutate = {}) {
  return [=](const std::string& path, const std::string&) {
    test::write_archive(path, spec, members);
    if (mutate) mutate(path);
  };
}

auto at_fraction(double f, void (*what)(const std::string&, std::size_t)) {
  return [=](const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    what(path, static_cast<std::size_t>(static_cast<double>(st.st_size) * f));
  };
}

auto cut_last(std::size_t n) {
  return [=](const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    test::truncate_file(path, static_cast<std::size_t>(st.st_size) - n);
  };
}

std::vector<Member> many_files(int n) {
  std::vector<Member> m;
  for (int i = 0; i < n; ++i) m.push_back({"f" + std::to_string(i) + ".txt", "x"});
  return m;
}

const ArchiveSpec zip_deflate{ARCHIVE_FORMAT_ZIP, {}, "", ""};
const ArchiveSpec zip_store{ARCHIVE_FORMAT_ZIP, {}, "zip:compression=store", ""};
const ArchiveSpec tgz{ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, {ARCHIVE_FILTER_GZIP}, "", ""};
const ArchiveSpec sevenzip{ARCHIVE_FORMAT_7ZIP, {}, "", ""};

const FailCase fail_cases[] = {
    // not an archive
    {"PlainText", [](const std::string& p, const std::string&) { write_file(p, "just text\n"); },
     ExitCode::not_an_archive},
    {"EmptyFile", [](const std::string& p, const std::string&) { write_file(p, ""); },
     ExitCode::not_an_archive},
    {"GzippedTextFlipped",
     make_with({ARCHIVE_FORMAT_RAW, {ARCHIVE_FILTER_GZIP}, "", ""}, {{"t", test::pattern(9000, 3)}},
               at_fraction(0.5, test::flip_byte)),
     ExitCode::damaged},
    {"XzTextCut",
     make_with({ARCHIVE_FORMAT_RAW, {ARCHIVE_FILTER_XZ}, "", ""}, {{"t", test::pattern(9000, 3)}},
               at_fraction(0.5, test::truncate_file)),
     ExitCode::damaged},
    {"RatioOfASingleFile",
     make_with({ARCHIVE_FORMAT_RAW, {ARCHIVE_FILTER_ZSTD}, "", ""},
               {{"t", std::string(8 * 1024 * 1024, 'a')}}),
     ExitCode::limit, [](Limits& l) { l.ratio_min_size = 1 * kMiB; }},
    // An mtree text names files of the host; it must not copy the decoy into DEST.
    {"MtreeNamingAHostFile",
     [](const std::string& p, const std::string& root) {
       write_file(p, "#mtree\n./stolen.txt type=file contents=" + root + "/decoy/keep.txt\n");
     },
     ExitCode::not_an_archive},
    {"ArchiveIsADirectory",
     [](const std::string& p, const std::string&) { make_dirs(p); }, ExitCode::not_an_archive},
    {"ArchiveMissing", [](const std::string&, const std::string&) {}, ExitCode::not_an_archive},
    // damaged
    {"ZipBadCrcStored", make_with(zip_store, two_members(), at_fraction(0.75, test::flip_byte)),
     ExitCode::damaged},
    {"ZipFlippedDeflateData", make_with(zip_deflate, two_members(), at_fraction(0.6, test::flip_byte)),
     ExitCode::damaged},
    {"ZipCentralDirectoryCut", make_with(zip_deflate, two_members(), cut_last(10)), ExitCode::damaged},
    {"ZipCutInHalf", make_with(zip_deflate, two_members(), at_fraction(0.5, test::truncate_file)),
     ExitCode::damaged},
    {"TarGzCutInHalf", make_with(tgz, two_members(), at_fraction(0.5, test::truncate_file)),
     ExitCode::damaged},
    {"TarGzTrailerCut", make_with(tgz, two_members(), cut_last(4)), ExitCode::damaged},
    {"TarGzFlippedData", make_with(tgz, two_members(), at_fraction(0.6, test::flip_byte)),
     ExitCode::damaged},
    {"TarXzFlippedData",
     make_with({ARCHIVE_FORMAT_TAR_USTAR, {ARCHIVE_FILTER_XZ}, "", ""}, two_members(),
               at_fraction(0.6, test::flip_byte)),
     ExitCode::damaged},
    {"SevenZipCut", make_with(sevenzip, two_members(), cut_last(20)), ExitCode::damaged},
    {"SevenZipFlippedData", make_with(sevenzip, two_members(), at_fraction(0.4, test::flip_byte)),
     ExitCode::damaged},
    // encrypted
    {"ZipCrypto",
     make_with({ARCHIVE_FORMAT_ZIP, {}, "zip:encryption=zipcrypt", "SECRET"}, two_members()),
     ExitCode::encrypted},
    {"ZipAes256",
     make_with({ARCHIVE_FORMAT_ZIP, {}, "zip:encryption=aes256", "SECRET"}, two_members()),
     ExitCode::encrypted},
    // limits
    {"MaxBytes", make_with(zip_store, two_members()), ExitCode::limit,
     [](Limits& l) { l.max_bytes = 50000; }},
    {"MaxEntries", make_with(zip_store, many_files(11)), ExitCode::limit,
     [](Limits& l) { l.max_entries = 10; }},
    // Past the floor, more than the factor times the archive's size (8 MiB of zeros deflate
    // to about 8 KiB, a ratio of 1000).
    {"QuotaPastFloorAndFactor",
     make_with(zip_deflate, {{"a.txt", "a"}, {"zeros", std::string(8 * 1024 * 1024, '\0')}}),
     ExitCode::limit, [](Limits& l) { l.ratio_min_size = 1 * kMiB; }},
    {"MinFree", make_with(zip_store, two_members()), ExitCode::limit,
     [](Limits& l) { l.min_free = std::uint64_t{1} << 60; }},
    // DEST
    {"DestMissing",
     [](const std::string& p, const std::string& root) {
       test::write_archive(p, zip_store, two_members());
       kelpo::test::remove_tree(root + "/dest");
     },
     ExitCode::cannot_write},
    {"DestIsAFile",
     [](const std::string& p, const std::string& root) {
       test::write_archive(p, zip_store, two_members());
       kelpo::test::remove_tree(root + "/dest");
       write_file(root + "/dest", "a file");
     },
     ExitCode::cannot_write},
};

INSTANTIATE_TEST_SUITE_P(Cases, Failures, ::testing::ValuesIn(fail_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The block of the file system that holds `path`, by which --max-bytes and --min-free count.
std::uint64_t block_of(const std::string& path) {
  struct statvfs vfs {};
  return ::statvfs(path.c_str(), &vfs) == 0 && vfs.f_frsize > 0 ? vfs.f_frsize : 4096;
}

// What a file of `length` bytes costs on a file system of `block`: whole blocks, at least one.
std::uint64_t file_disk(std::uint64_t length, std::uint64_t block) {
  return std::max<std::uint64_t>(1, (length + block - 1) / block) * block;
}

struct BoundaryCase {
  const char* name;
  std::function<void(Limits&, std::uint64_t block)> limits;
  std::vector<Member> members;
};

void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << c.name; }

class LimitBoundaries : public UnpackFixture, public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(LimitBoundaries, AtTheLimitStillUnpacks) {
  test::write_archive(archive, zip_deflate, GetParam().members);
  Limits limits;
  GetParam().limits(limits, block_of(dest));
  const Outcome out = run(limits);
  EXPECT_EQ(out.code, ExitCode::unpacked) << out.message;
}

const BoundaryCase boundary_cases[] = {
    // Two files in whole blocks and the directory "olddir" of one block.
    {"BytesExactly",
     [](Limits& l, std::uint64_t b) { l.max_bytes = file_disk(40000, b) + b + file_disk(60000, b); },
     two_members()},
    {"EntriesExactly", [](Limits& l, std::uint64_t) { l.max_entries = 10; }, many_files(10)},
    {"RatioOff", [](Limits& l, std::uint64_t) { l.max_ratio = 0; },
     {{"zeros", std::string(8 * 1024 * 1024, '\0')}}},
    {"RatioBelowMinSize", [](Limits& l, std::uint64_t) { l.ratio_min_size = 16 * kMiB; },
     {{"zeros", std::string(8 * 1024 * 1024, '\0')}}},
    // Ordinary data far past 100:1 stays below the default floor of 100M.
    {"QuotaFloorByDefault", [](Limits&, std::uint64_t) {}, {{"zeros", std::string(8 * 1024 * 1024, '\0')}}},
    // Past the floor, the factor times the archive's size still holds it.
    {"QuotaFactorPastTheFloor",
     [](Limits& l, std::uint64_t) { l.ratio_min_size = 1 * kKiB; l.max_ratio = 2; },
     {{"p.bin", test::pattern(2 * 1024 * 1024, 5)}}},
    {"EverythingOff",
     [](Limits& l, std::uint64_t) { l = {0, 0, 0, 0, 0}; },
     {{"zeros", std::string(8 * 1024 * 1024, '\0')}}},
};

INSTANTIATE_TEST_SUITE_P(Limits, LimitBoundaries, ::testing::ValuesIn(boundary_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UnpackTest, StopSignalTakesBackWhatWasWritten) {
  test::write_archive(archive, zip_store, two_members());
  stop_requested = SIGTERM;
  const Outcome out = run();
  stop_requested = 0;
  EXPECT_EQ(out.stop_signal, SIGTERM);
}

TEST_F(UnpackTest, LimitsCountWrittenBytesNotDeclaredSizes) {
  // A hard link declares no size, yet its copy is written and counted, in whole blocks.
  test::write_archive(archive, {ARCHIVE_FORMAT_TAR_USTAR, {}, "", ""},
                      {{"a.bin", test::pattern(30000, 9)},
                       {"b.bin", "a.bin", Kind::hardlink},
                       {"c.bin", "a.bin", Kind::hardlink}});
  const std::uint64_t disk = 3 * file_disk(30000, block_of(dest));
  Limits limits;
  limits.max_bytes = disk - 1;
  EXPECT_EQ(run(limits).code, ExitCode::limit);
  limits.max_bytes = disk;
  const Outcome out = run(limits);
  EXPECT_EQ(out.code, ExitCode::unpacked) << out.message;
  EXPECT_EQ(out.bytes_written, 90000u);
}

// --max-bytes and --min-free count what the disk pays, before every entry: tiny files and
// empty directories cost a block (and an inode) each, however few bytes they hold. Each
// row runs on a tmpfs of its own, so that its free blocks and inodes are known.
struct DiskCase {
  const char* name;
  unsigned long long fs_bytes;
  unsigned long long fs_inodes;
  std::function<void(Limits&)> limits;
  std::vector<Member> members;
  const char* failure;  // part of the limit's message; nullptr: unpacked
};

void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }

std::vector<Member> tiny_files(int n) {
  std::vector<Member> out;
  for (int i = 0; i < n; ++i) out.push_back({"t/f" + std::to_string(i), "x"});
  return out;
}

std::vector<Member> empty_dirs(int n) {
  std::vector<Member> out;
  for (int i = 0; i < n; ++i) out.push_back({"d" + std::to_string(i) + "/", "", Kind::dir});
  return out;
}

class DiskLimits : public ::testing::TestWithParam<DiskCase> {};

TEST_P(DiskLimits, CountBlocksAndInodesBeforeEveryEntry) {
  const DiskCase& c = GetParam();
  kelpo::test::SmallFs fs(c.fs_bytes, c.fs_inodes);
  if (!fs.ok()) GTEST_SKIP() << fs.reason();
  kelpo::test::TempDir work;
  const std::string archive = work.host("in.zip");
  test::write_archive(archive, zip_deflate, c.members);
  const std::string dest = fs.host("dest");
  make_dirs(dest);
  const test::Tree before = test::snapshot(dest);
  Options options{{}, archive, dest};
  c.limits(options.limits);
  const Outcome out = unpack(options);
  if (!c.failure) {
    EXPECT_EQ(out.code, ExitCode::unpacked) << out.message;
    return;
  }
  EXPECT_EQ(out.code, ExitCode::limit) << out.message;
  EXPECT_NE(out.message.find(c.failure), std::string::npos) << out.message;
  EXPECT_EQ(test::snapshot(dest), before) << "a failed run left something in DEST";
}

const DiskCase disk_cases[] = {
    // 300 one-byte files take 300 blocks of a 1 MiB file system (256 blocks of 4 KiB).
    {"TinyFilesAgainstMinFree", 1 << 20, 10000, [](Limits& l) { l.min_free = 256 << 10; },
     tiny_files(300), "bytes free (--min-free)"},
    {"TinyFilesAgainstMaxBytes", 64 << 20, 10000, [](Limits& l) { l.max_bytes = 200 * 4096; },
     tiny_files(300), "(--max-bytes)"},
    // Directories hold no bytes, yet each takes a block of the count and an inode.
    {"DirectoriesAgainstMaxBytes", 64 << 20, 10000, [](Limits& l) { l.max_bytes = 200 * 4096; },
     empty_dirs(300), "(--max-bytes)"},
    // 64 MiB and 400 inodes: the default keeps 5 % of both free (3.2 MiB, 20 inodes).
    {"DirectoriesAgainstFreeInodes", 64 << 20, 400, [](Limits&) {}, empty_dirs(500),
     "free inodes (--min-free)"},
    {"TinyFilesAgainstFreeInodes", 64 << 20, 400, [](Limits&) {}, tiny_files(500),
     "free inodes (--min-free)"},
    {"WithinTheInodes", 64 << 20, 400, [](Limits&) {}, tiny_files(300), nullptr},
};

INSTANTIATE_TEST_SUITE_P(Disk, DiskLimits, ::testing::ValuesIn(disk_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelpo::tools::unpack

namespace kelpo::tools::unpack {
namespace {

// A reader killed at any instruction leaves only its journal behind: that is enough for the
// supervisor to take back all it made (a tree made by an outside extractor included), and
// nothing DEST held before.
// The journal grows past its first step (its map moves): every record stays readable.
TEST(Journal, KeepsEveryRecordAsItGrows) {
  Journal journal;
  ASSERT_TRUE(journal.create());
  ASSERT_TRUE(journal.attach());
  const int count = 4000;
  for (int i = 0; i < count; ++i) {
    journal.intent("dir/" + std::string(40, 'n') + std::to_string(i), EntryKind::file);
    journal.made(1, static_cast<ino_t>(i + 1));
  }
  const auto entries = Journal::read_back(journal.fd());
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(entries.back().rel, "dir/" + std::string(40, 'n') + std::to_string(count - 1));
  EXPECT_EQ(entries.back().ino, static_cast<ino_t>(count));
  EXPECT_TRUE(entries.back().identity_known);
  journal.close();
}

// Both take-backs: the supervisor's, from the records read back, and the signal handlers',
// which walks the memfd without allocating.
struct TakeBackCase {
  const char* name;
  void (*take_back)(int journal_fd, int dest_fd, std::int64_t started_sec);
};

void take_back_read(int journal_fd, int dest_fd, std::int64_t started_sec) {
  Dest d;
  d.fd = dest_fd;
  d.started_sec = started_sec;
  d.created = Journal::read_back(journal_fd);
  EXPECT_EQ(d.created.size(), 6u);  // new, deeper, a.txt, old~1.txt, the tree, pending.txt
  remove_created(d);
}

class JournalTakeBack : public ::testing::TestWithParam<TakeBackCase> {};

TEST_P(JournalTakeBack, TakesBackWhatAKilledReaderMade) {
  kelpo::test::TempDir root;
  const std::string dest = root.host("dest");
  make_dirs(dest + "/olddir");
  write_file(dest + "/old.txt", "old");
  const test::Tree before = test::snapshot(dest);
  Journal journal;
  ASSERT_TRUE(journal.create());
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Dest d;
    Failure f;
    if (!journal.attach() || open_dest(d, dest)) ::_exit(1);
    d.journal = &journal;
    std::string dir_rel, rel;
    const int dir = enter_dirs(d, {"olddir", "new", "deeper"}, dir_rel, f);
    if (dir < 0 || create_file(d, dir, dir_rel, "a.txt", rel, f) < 0) ::_exit(2);
    const int taken = create_file(d, d.fd, "", "old.txt", rel, f);  // becomes old~1.txt
    if (taken < 0 || ::write(taken, "x", 1) != 1) ::_exit(3);
    const auto priv = make_private_dir(d, f);
    if (!priv) ::_exit(4);
    // What an outside extractor leaves: files, a link, a directory without rights.
    write_file(dest + "/" + *priv + "/x.bin", "x");
    if (::symlink("/etc", (dest + "/" + *priv + "/up").c_str()) != 0) ::_exit(5);
    make_dirs(dest + "/" + *priv + "/locked/in");
    // More names than one read of a directory returns.
    make_dirs(dest + "/" + *priv + "/many");
    for (int i = 0; i < 300; ++i)
      write_file(dest + "/" + *priv + "/many/" + std::string(30, 'm') + std::to_string(i), "");
    ::chmod((dest + "/" + *priv + "/locked").c_str(), 0);
    // Killed right after creating a file, before its identity was journalled.
    journal.intent("pending.txt", EntryKind::file);
    write_file(dest + "/pending.txt", "");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(test::snapshot(dest), before);
  const int dest_fd = ::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  GetParam().take_back(journal.fd(), dest_fd, static_cast<std::int64_t>(std::time(nullptr)) - 60);
  ::close(dest_fd);
  journal.close();
  EXPECT_EQ(test::snapshot(dest), before);
}

const TakeBackCase take_back_cases[] = {
    {"ReadBack", take_back_read},
    {"InHandler", remove_journalled},
};

INSTANTIATE_TEST_SUITE_P(Journal, JournalTakeBack, ::testing::ValuesIn(take_back_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelpo::tools::unpack
