// kelpo-unpack on archives of the odd kinds that third-party collections hold: members that
// end in a hole (sparse tar, zisofs), a first volume of a multi-volume RAR, encrypted RAR5
// headers and zip directories, a 7z codec no reader has, WARC crawls, and inputs that make
// a reader allocate without end. What no tool here writes is built byte by byte.
#include <archive.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <functional>

#include "system/memory_limit.h"
#include "support.h"

namespace kelpo::tools::unpack::test {
namespace {

using kelpo::test::make_dirs;
using kelpo::test::read_file;
using kelpo::test::write_file;
using Files = std::map<std::string, std::string>;

std::string le(std::uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

std::uint32_t crc_of(std::string_view s) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

void run_tool(const std::vector<std::string>& argv, const std::string& cwd = {}) {
  const ProgramResult r = run_program(argv, cwd);
  ASSERT_EQ(r.exit_code, 0) << argv[0] << ": " << r.err;
}

// A file of `size` bytes that holds `data` at its start and a hole after it.
void write_sparse(const std::string& path, const std::string& data, off_t size) {
  write_file(path, data);
  ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

// ---- members that end in a hole ----

// GNU tar -S stores only the data of a sparse file; libarchive gives the data blocks, and
// the hole at the end is left for the writer to make.
TEST(FullLength, SparseTarMembersKeepTheirTrailingHole) {
  for (const std::vector<std::string>& format :
       {std::vector<std::string>{"--format=gnu"}, {"--format=oldgnu"},
        {"--format=posix", "--sparse-version=0.0"}, {"--format=posix", "--sparse-version=0.1"},
        {"--format=posix", "--sparse-version=1.0"}}) {
    SCOPED_TRACE(format.back());
    Sandbox box;
    const std::string src = box.root.host("src");
    make_dirs(src);
    write_sparse(src + "/hole", "", 1279);                      // all hole
    write_sparse(src + "/tail", "hello", 300 * 1024);           // data, then a hole
    write_sparse(src + "/mid", std::string(5000, 'a'), 200 * 1024);  // data, hole, data, hole
    {
      std::string mid = read_file(src + "/mid");
      mid.replace(100 * 1024, 3, "end");
      write_file(src + "/mid", mid);
      ASSERT_EQ(::truncate((src + "/mid").c_str(), 400 * 1024), 0);
    }
    std::vector<std::string> argv{"/usr/bin/tar", "-S", "-cf", box.archive};
    argv.insert(argv.end(), format.begin(), format.end());
    argv.insert(argv.end(), {"hole", "tail", "mid"});
    run_tool(argv, src);
    const ProgramResult r = box.unpack();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(files_below(box.dest), files_below(src));
  }
}

// The hole is written as far as the limits go: it counts like written bytes.
TEST(FullLength, TheTrailingHoleCountsTowardsTheLimits) {
  Sandbox box;
  const std::string src = box.root.host("src");
  make_dirs(src);
  write_sparse(src + "/tail", "hello", 300 * 1024);
  run_tool({"/usr/bin/tar", "-S", "-cf", box.archive, "tail"}, src);
  const ProgramResult r = box.unpack({"-x", "--max-bytes", "200K"});
  EXPECT_EQ(r.exit_code, 4) << r.err;
  EXPECT_NE(r.err.find("--max-bytes"), std::string::npos) << r.err;
}

// zisofs stores a block of zeros as nothing; the member of 12,345,684 bytes came out as the
// 32,768 bytes before its zeros.
TEST(FullLength, ZisofsMemberKeepsItsLength) {
  Sandbox box;
  const std::string src = box.root.host("src"), tree = box.root.host("ztree");
  make_dirs(src);
  write_sparse(src + "/hello.txt", "hello", 12345684);
  run_tool({"/usr/bin/mkzftree", src, tree});
  run_tool({"/usr/bin/genisoimage", "-quiet", "-R", "-z", "-o", box.archive, tree});
  const ProgramResult r = box.unpack();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(::stat((box.dest + "/hello.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 12345684);
  // Compared whole without printing twelve megabytes; the ISO's other trees (the primary
  // one holds the compressed bytes) may add files of their own.
  EXPECT_TRUE(read_file(box.dest + "/hello.txt") == read_file(src + "/hello.txt"));
}

// ---- RAR5, built by hand (no tool here writes RAR) ----

std::string vint(std::uint64_t v) {
  std::string out;
  do {
    const unsigned char b = v & 0x7f;
    v >>= 7;
    out += static_cast<char>(v != 0 ? (b | 0x80) : b);
  } while (v != 0);
  return out;
}

// A RAR5 header block: its CRC-32, its size, then `body` (type, flags and fields).
std::string rar5_block(const std::string& body) {
  const std::string sized = vint(body.size()) + body;
  return le(crc_of(sized), 4) + sized;
}

const std::string rar5_signature("Rar!\x1a\x07\x01\x00", 8);

// A volume of a multi-volume set holding one stored member a.txt of `declared` bytes, of
// which `data` is in this volume; `continues` marks the member (and the volume) as going on
// in the next one.
std::string rar5_volume(const std::string& data, std::uint64_t declared, bool continues) {
  const std::string main = rar5_block(vint(1) + vint(0) + vint(continues ? 1 : 0));
  const std::uint64_t header_flags = 0x0002 | (continues ? 0x0010 : 0);  // data area, split after
  const std::string file = rar5_block(vint(2) + vint(header_flags) + vint(data.size()) +
                                      vint(0) /* file flags */ + vint(declared) +
                                      vint(0x20) /* attributes */ + vint(0) /* stored */ +
                                      vint(0) /* host OS */ + vint(5) + "a.txt");
  const std::string end = rar5_block(vint(5) + vint(0) + vint(continues ? 1 : 0));
  return rar5_signature + main + file + data + end;
}

TEST(MultiVolumeRar, AFirstVolumeWhoseMemberContinuesIsDamaged) {
  const std::string data = "the first part of a.txt";
  {
    SCOPED_TRACE("the same member whole, in a single volume");
    Sandbox box;
    write_file(box.archive, rar5_volume(data, data.size(), false));
    const ProgramResult r = box.unpack();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(files_below(box.dest), (Files{{"a.txt", data}}));
  }
  Sandbox box;
  write_file(box.archive, rar5_volume(data, 1000, true));
  const ProgramResult r = box.unpack();
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_NE(r.err.find("next volume"), std::string::npos) << r.err;
}

// rar -hp: an archive encryption header right after the signature, all else encrypted.
std::string rar5_encrypted_headers() {
  const std::string crypt = rar5_block(vint(4) + vint(0) + vint(0) /* version */ +
                                       vint(1) /* password check */ + std::string(1, '\x0f') +
                                       std::string(16, 's') /* salt */ +
                                       std::string(12, 'c') /* check value */);
  return rar5_signature + crypt + pattern(96, 3);
}

// ---- a zip whose central directory is encrypted (built by hand) ----

// Its one local header carries flag bit 13 (the header's values are masked), and where the
// directory would be lies its archive extra data record and encrypted bytes.
std::string zip_with_encrypted_directory(const std::string& directory_start) {
  const std::string data = pattern(40, 5);
  const std::string local = std::string("PK\x03\x04", 4) + le(51, 2) + le(0x2041, 2) + le(0, 2) +
                            le(0, 4) + le(0, 4) + le(data.size(), 4) + le(data.size(), 4) +
                            le(1, 2) + le(0, 2) + "1" + data;
  const std::string directory = directory_start + pattern(60, 6);
  const std::string end = std::string("PK\x05\x06", 4) + le(0, 2) + le(0, 2) + le(1, 2) +
                          le(1, 2) + le(directory.size(), 4) + le(local.size(), 4) + le(0, 2);
  return local + directory + end;
}

// ---- a 7z packed with Zstandard (7z here writes deflate; its coder id is rewritten) ----

void write_7z_with_zstd(Sandbox& box) {
  const std::string src = box.root.host("src7");
  make_dirs(src);
  write_file(src + "/a.txt", std::string(600, 'z'));
  const std::string made = box.root.host("d.7z");
  run_tool({"/usr/bin/7z", "a", "-bd", "-y", "-m0=Deflate", "-mhc=off", made, "a.txt"}, src);
  std::string z = read_file(made);
  ASSERT_GE(z.size(), 32u);
  auto u64 = [&](std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(z[at + i]);
    return v;
  };
  const std::uint64_t next_offset = u64(12), next_size = u64(20);
  ASSERT_LE(32 + next_offset + next_size, z.size());
  std::string header = z.substr(32 + next_offset, next_size);
  const std::string deflate_coder("\x03\x04\x01\x08", 4), zstd_coder("\x04\x04\xf7\x11\x01", 5);
  const std::size_t at = header.find(deflate_coder);
  ASSERT_NE(at, std::string::npos);
  header.replace(at, deflate_coder.size(), zstd_coder);
  std::string start = le(next_offset, 8) + le(header.size(), 8) + le(crc_of(header), 4);
  z = z.substr(0, 8) + le(crc_of(start), 4) + start + z.substr(32, next_offset) + header;
  ::unlink(made.c_str());
  write_file(box.archive, z);
}

struct CodeCase {
  const char* name;
  std::function<void(Sandbox&)> make;
  int expected;
};

void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

class OddArchives : public ::testing::TestWithParam<CodeCase> {};

TEST_P(OddArchives, GiveTheCodeOfWhatHappened) {
  Sandbox box;
  GetParam().make(box);
  const ProgramResult r = box.unpack();
  EXPECT_EQ(r.exit_code, GetParam().expected) << r.err;
  EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
}

const CodeCase code_cases[] = {
    // libarchive says "Encryption is not supported": encrypted all the same.
    {"Rar5EncryptedHeaders", [](Sandbox& b) { write_file(b.archive, rar5_encrypted_headers()); },
     3},
    // libarchive takes this one for a zip of no entry.
    {"ZipEncryptedDirectory",
     [](Sandbox& b) {
       const std::string extra_data_record = std::string("PK\x06\x08", 4) + le(60, 4);
       write_file(b.archive, zip_with_encrypted_directory(extra_data_record));
     },
     3},
    // And this one for a damaged zip: its directory starts like a directory entry.
    {"ZipEncryptedDirectoryReadAsDamaged",
     [](Sandbox& b) {
       write_file(b.archive, zip_with_encrypted_directory(std::string("PK\x01\x02", 4)));
     },
     3},
    // libarchive says "Unknown codec ID", 7z "Unsupported Method".
    {"SevenZipZstd", write_7z_with_zstd, 7},
};

INSTANTIATE_TEST_SUITE_P(Codes, OddArchives, ::testing::ValuesIn(code_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- WARC ----

std::string warc_record(const std::string& type, const std::string& uri, const std::string& body) {
  return "WARC/1.0\r\nWARC-Type: " + type + "\r\nWARC-Target-URI: " + uri +
         "\r\nWARC-Date: 2024-01-01T00:00:00Z\r\nWARC-Record-ID: <urn:uuid:" + type +
         ">\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body + "\r\n\r\n";
}

// Each record on its own, as crawlers write .warc.gz.
std::string gzip_each(const std::vector<std::string>& records) {
  std::string out;
  for (const std::string& rec : records) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string z(deflateBound(&zs, rec.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rec.data()));
    zs.avail_in = static_cast<uInt>(rec.size());
    zs.next_out = reinterpret_cast<Bytef*>(z.data());
    zs.avail_out = static_cast<uInt>(z.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    z.resize(zs.total_out);
    deflateEnd(&zs);
    out += z;
  }
  return out;
}

// Downloads (resource and response records) become files named after their URI; a record
// longer than libarchive's read-ahead is read whole; the crawl's own records are not files.
TEST(Warc, ResourcesAndResponsesAreWrittenPlainOrGzipped) {
  const std::string big = pattern(3 * 1024 * 1024, 9);
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html>x</html>";
  const std::vector<std::string> records{
      warc_record("warcinfo", "", "software: test\r\n"),
      warc_record("resource", "http://example.com/a.txt", "hello warc\n"),
      warc_record("request", "http://example.com/dir/big.bin", "GET /dir/big.bin HTTP/1.1\r\n\r\n"),
      warc_record("response", "http://example.com/dir/big.bin", big),
      warc_record("response", "https://example.org/", response),
  };
  std::string plain;
  for (const std::string& r : records) plain += r;
  const Files expected{{"example.com/a.txt", "hello warc\n"},
                       {"example.com/dir/big.bin", big},
                       {"example.org", response}};
  for (const bool gzipped : {false, true}) {
    SCOPED_TRACE(gzipped ? "warc.gz" : "warc");
    Sandbox box;
    write_file(box.archive, gzipped ? gzip_each(records) : plain);
    const ProgramResult r = box.unpack({"-x", "--max-ratio", "0"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(files_below(box.dest), expected);
  }
}

// A tar whose first member is named "WARC/..." begins with the same five bytes: it is a tar.
TEST(Warc, ATarOfAWarcFolderIsATar) {
  for (const std::vector<int>& filters : {std::vector<int>{}, {ARCHIVE_FILTER_GZIP}}) {
    SCOPED_TRACE(filters.size());
    Sandbox box;
    write_archive(box.archive, {ARCHIVE_FORMAT_TAR_USTAR, filters}, {{"WARC/1.0", "x"}});
    const ProgramResult r = box.unpack();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(files_below(box.dest), (Files{{"WARC/1.0", "x"}}));
  }
}

TEST(Warc, ARecordCutShortIsDamaged) {
  Sandbox box;
  std::string warc = warc_record("resource", "http://example.com/a.txt", pattern(5000, 2));
  write_file(box.archive, warc.substr(0, warc.size() - 1000));
  const ProgramResult r = box.unpack();
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
}

// ---- inputs that make a reader allocate without end ----

// A gzip that decompresses to itself, laid out as the classic deflate quine: stored blocks
// print the code that follows them, and copies (fixed Huffman blocks of exactly five bytes)
// repeat what was printed. The CRC-32 in its trailer is solved for as a fixed point.
class Bits {
 public:
  void put(std::uint32_t v, int n) {  // least significant bit first
    for (int i = 0; i < n; ++i) push((v >> i) & 1);
  }
  void code(std::uint32_t v, int n) {  // a Huffman code: most significant bit first
    for (int i = n - 1; i >= 0; --i) push((v >> i) & 1);
  }
  std::string bytes() const { return out_; }
  int bits() const { return bits_; }

 private:
  void push(std::uint32_t bit) {
    if (bits_ % 8 == 0) out_ += '\0';
    out_.back() = static_cast<char>(out_.back() | (bit << (bits_ % 8)));
    ++bits_;
  }
  std::string out_;
  int bits_ = 0;
};

std::string stored(std::uint16_t n) {  // a stored block header: prints the next n bytes
  return std::string(1, '\0') + le(n, 2) + le(static_cast<std::uint16_t>(~n), 2);
}

// Repeats the last 20 bytes: two copies of 10 at distance 20, in 40 bits.
std::string repeat20() {
  Bits b;
  b.put(0, 1);
  b.put(1, 2);  // fixed Huffman
  for (int i = 0; i < 2; ++i) {
    b.code(264 - 256, 7);  // length 10
    b.code(8, 5);          // distance 17-24 ...
    b.put(3, 3);           // ... 20
  }
  b.code(0, 7);  // end of block
  EXPECT_EQ(b.bits(), 40);
  return b.bytes();
}

// The last block: repeats the last 12 bytes (itself and the trailer) in 4 bytes.
std::string last_repeat12() {
  Bits b;
  b.put(1, 1);
  b.put(1, 2);
  b.code(265 - 256, 7);  // length 11-12 ...
  b.put(1, 1);           // ... 12
  b.code(6, 5);          // distance 9-12 ...
  b.put(3, 2);           // ... 12
  b.code(0, 7);
  return b.bytes();
}

std::string quine_with(std::uint32_t crc) {
  // The gzip header with a name, 15 bytes, so that header and stored block fill a copy of 20.
  const std::string head = std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x03quin\0", 15);
  const std::string r = repeat20(), last = last_repeat12();
  const std::string l0 = stored(0), l5 = stored(5), l12 = stored(12), l20 = stored(20);
  std::string trailer = le(crc, 4) + le(0, 4);
  auto body = [&] {
    return l20 + head + l20 + r + l5 + r + l5 + l5 + l20 + r + l5 + l5 + l20 + r + l20 + r +
           l20 + r + l20 + r + l20 + r + l0 + l0 + l12 + r + l0 + l0 + l12 + last + trailer + last;
  };
  trailer = le(crc, 4) + le(head.size() + body().size() + 8, 4);
  return head + body() + trailer;
}

std::string gzip_quine() {
  // crc32(quine_with(x)) is affine in x: solve crc32(quine_with(x)) == x over GF(2).
  const std::uint32_t base = crc_of(quine_with(0));
  std::uint32_t pivot_row[32] = {}, pivot_combo[32] = {};
  bool has[32] = {};
  for (int i = 0; i < 32; ++i) {
    std::uint32_t row = (crc_of(quine_with(1u << i)) ^ base) ^ (1u << i), combo = 1u << i;
    for (int bit = 31; bit >= 0 && row != 0; --bit) {
      if (!((row >> bit) & 1)) continue;
      if (!has[bit]) {
        has[bit] = true, pivot_row[bit] = row, pivot_combo[bit] = combo;
        break;
      }
      row ^= pivot_row[bit], combo ^= pivot_combo[bit];
    }
  }
  std::uint32_t want = base, x = 0;
  for (int bit = 31; bit >= 0; --bit)
    if ((want >> bit) & 1 && has[bit]) want ^= pivot_row[bit], x ^= pivot_combo[bit];
  EXPECT_EQ(want, 0u) << "no fixed point for the trailer";
  return quine_with(x);
}

std::string inflate_gzip(const std::string& gz) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 16 + MAX_WBITS), Z_OK);
  std::string out(4096, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

// A Rock Ridge ISO whose continuation area holds two continuation entries that point back
// at that very area: the reader registers two more for each one it reads.
void write_looping_rock_ridge(Sandbox& box) {
  const std::string src = box.root.host("iso");
  make_dirs(src);
  write_file(src + "/a.txt", "A");
  const std::string made = box.root.host("rr.iso");
  run_tool({"/usr/bin/genisoimage", "-quiet", "-R", "-o", made, src});
  std::string iso = read_file(made);
  ::unlink(made.c_str());
  const std::string ce("CE\x1c\x01", 4);
  const std::size_t at = iso.find(ce);
  ASSERT_NE(at, std::string::npos) << "genisoimage wrote no continuation entry";
  const std::uint32_t block = static_cast<unsigned char>(iso[at + 4]) |
                              static_cast<unsigned>(static_cast<unsigned char>(iso[at + 5])) << 8;
  const std::uint32_t offset = static_cast<unsigned char>(iso[at + 12]) |
                               static_cast<unsigned>(static_cast<unsigned char>(iso[at + 13])) << 8;
  const std::size_t area = std::size_t{block} * 2048 + offset;
  ASSERT_LE(area + 56, iso.size());
  const std::string entry = iso.substr(at, 28);
  iso.replace(area, 56, entry + entry);
  write_file(box.archive, iso);
}

// Both inputs end by a limit of their own, long before --max-seconds (given as 60 here, so
// that a loaded machine cannot turn the row into a test of speed), never as "not an archive".
TEST(BoundedMemory, ARecursiveGzipEndsAsALimit) {
  const std::string quine = gzip_quine();
  ASSERT_EQ(inflate_gzip(quine), quine) << "the quine does not decompress to itself";
  Sandbox box;
  write_file(box.archive, quine);
  const ProgramResult r = box.unpack({"-x", "--max-seconds", "60"});
  EXPECT_EQ(r.exit_code, 4) << r.err;
  EXPECT_EQ(r.err.find("--max-seconds"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("not an archive"), std::string::npos) << r.err;
}

TEST(BoundedMemory, LoopingRockRidgeContinuationsEndAtMaxMemory) {
  if (!kAddressSpaceLimited)
    GTEST_SKIP() << "the sanitizer build sets no address-space limit: the loop would take "
                    "all the machine's memory";
  for (const std::vector<std::string>& parms :
       {std::vector<std::string>{"-x", "--max-seconds", "60"},
        {"-x", "--max-seconds", "60", "--max-memory", "256M"}}) {
    SCOPED_TRACE(parms.back());
    Sandbox box;
    write_looping_rock_ridge(box);
    const ProgramResult r = box.unpack(parms);
    EXPECT_EQ(r.exit_code, 4) << r.err;
    EXPECT_NE(r.err.find("--max-memory"), std::string::npos) << r.err;
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
  }
}

}  // namespace
}  // namespace kelpo::tools::unpack::test
