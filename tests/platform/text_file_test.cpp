/*
 * Tests text streams that keep DOS conventions over host files: reading drops CRs and ends at
 * Control-Z, writing puts a CR before each LF. The tests lay down raw bytes in a temporary
 * directory, open the file by its DOS path, and compare either the text that the stream gives or
 * the raw bytes left on the host. Writes are buffered, so the raw bytes are compared only after a
 * close or text_close_all, except where the buffering itself is tested.
 */
#include "platform/text_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/temp_dir.h"

namespace kelpo::platform {
namespace {

using test::TempDir;

std::string read_all(const std::string& dos_path) {
  TextFile* f = text_open(dos_path, "r");
  EXPECT_NE(f, nullptr);
  std::string out;
  // The loop ends at the first negative value, so a byte 0xFF must come back as 255 and not as -1;
  // the case nul_and_ff_kept rests on this.
  for (int c = text_getc(f); c >= 0; c = text_getc(f)) out += static_cast<char>(c);
  text_close(f);
  return out;
}

struct ReadCase {
  const char* label;
  // A std::string and not a C string, since a case may hold a NUL inside.
  std::string bytes;
  std::string text;
};

class TextRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(TextRead, DropsCrAndEndsAtControlZ) {
  TempDir dir;
  test::write_file(dir.host("f.txt"), GetParam().bytes);
  EXPECT_EQ(read_all(test::dos(dir.host("f.txt"))), GetParam().text);
}

// A CR is dropped wherever it stands, not only before an LF: "\ra\rb\r\r" reads as "ab". The
// literal "ab\x1A" "cd" is in two pieces because a hex escape takes in every hex digit after it,
// and c and d are such digits.
INSTANTIATE_TEST_SUITE_P(
    Platform, TextRead,
    ::testing::Values(ReadCase{"crlf", "a\r\nb\r\n", "a\nb\n"},
                      ReadCase{"lone_cr_anywhere", "\ra\rb\r\r", "ab"},
                      ReadCase{"control_z_ends", "ab\x1A" "cd", "ab"},
                      ReadCase{"control_z_first", "\x1A" "x", ""},
                      ReadCase{"nul_and_ff_kept", std::string("a\0\xFF", 3), std::string("a\0\xFF", 3)},
                      ReadCase{"empty", "", ""},
                      ReadCase{"large", std::string(200000, 'x') + "\r\n", std::string(200000, 'x') + "\n"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(TextGets, PiecesStopAfterLineFeedOrAtLimit) {
  TempDir dir;
  test::write_file(dir.host("f"), "abcdef\r\ng\r\nlast");
  TextFile* f = text_open(test::dos(dir.host("f")), "r");
  ASSERT_NE(f, nullptr);
  std::string piece;
  std::vector<std::string> pieces;
  while (text_gets(f, piece, 4)) pieces.push_back(piece);
  // The limit of 4 counts characters after the CR is dropped. "abcdef" is cut at the limit, its
  // rest "ef\n" ends at the line feed with 3 characters, and "last" comes whole although no line
  // feed follows it.
  EXPECT_EQ(pieces, (std::vector<std::string>{"abcd", "ef\n", "g\n", "last"}));
  EXPECT_FALSE(text_gets(f, piece, 4));
  // A call at the end of the file empties the piece, so the last text is not seen twice.
  EXPECT_EQ(piece, "");
  EXPECT_EQ(text_close(f), 0);
}

TEST(TextWrite, LineFeedBecomesCrLfAndAppendKeepsContent) {
  TempDir dir;
  std::string dos_path = test::dos(dir.host("log.txt"));
  TextFile* f = text_open(dos_path, "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(text_write(f, "one\ntwo\r\n"), 0);
  EXPECT_EQ(text_close(f), 0);
  // Only the LF is translated, whatever stands before it: "two\r\n" gains a second CR.
  EXPECT_EQ(test::read_file(dir.host("log.txt")), "one\r\ntwo\r\r\n");

  f = text_open(dos_path, "a");
  ASSERT_NE(f, nullptr);
  // The text is no format: "%s" must reach the file as it stands.
  EXPECT_EQ(text_write(f, "%s\n"), 0);
  EXPECT_EQ(text_close(f), 0);
  EXPECT_EQ(test::read_file(dir.host("log.txt")), "one\r\ntwo\r\r\n%s\r\n");

  // Opening with "w" empties the file even when nothing is written afterwards.
  f = text_open(dos_path, "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(text_close(f), 0);
  EXPECT_EQ(test::read_file(dir.host("log.txt")), "");
}

TEST(TextOpen, FailuresGiveNull) {
  TempDir dir;
  test::make_dirs(dir.host("Dir"));
  // The host's fopen can open a directory for reading, so success there would not be enough to
  // accept the path.
  EXPECT_EQ(text_open(test::dos(dir.host("Dir")), "r"), nullptr);
  EXPECT_EQ(text_open(test::dos(dir.host("Dir")), "a"), nullptr);
  EXPECT_EQ(text_open(test::dos(dir.host("missing")), "r"), nullptr);
  EXPECT_EQ(text_open(test::dos(dir.host("none/x")), "w"), nullptr);
  EXPECT_EQ(text_open("D:\\x", "w"), nullptr);
  test::write_file(dir.host("f"), "");
  // The file exists, so only the unknown mode can be the cause of the null.
  EXPECT_EQ(text_open(test::dos(dir.host("f")), "x"), nullptr);
  EXPECT_EQ(text_close(nullptr), 0);
}

TEST(TextOpen, ReadOnlyFileCannotBeWrittenButRead) {
  TempDir dir;
  std::string host = dir.host("ro.log");
  test::write_file(host, "old\r\n");
  ASSERT_EQ(::chmod(host.c_str(), 0444), 0);
  EXPECT_EQ(text_open(test::dos(host), "w"), nullptr);
  EXPECT_EQ(text_open(test::dos(host), "a"), nullptr);
  // A refused "w" must not have emptied the file first.
  EXPECT_EQ(test::read_file(host), "old\r\n");
  EXPECT_EQ(read_all(test::dos(host)), "old\n");
}

TEST(TextOpen, FoundWithoutRegardToCase) {
  TempDir dir;
  test::write_file(dir.host("Kelpo.Ini"), "x\r\n");
  EXPECT_EQ(read_all(test::dos(dir.path()) + "\\KELPO.INI"), "x\n");
}

TEST(TextCloseAll, FlushesEveryOpenFile) {
  TempDir dir;
  TextFile* a = text_open(test::dos(dir.host("a")), "w");
  TextFile* b = text_open(test::dos(dir.host("b")), "w");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  text_write(a, "A\n");
  // No line feed here, so the text reaches the file only if the flush does not wait for the end of
  // a line.
  text_write(b, "B");
  EXPECT_EQ(test::read_file(dir.host("a")), "");  // still buffered
  text_close_all();
  EXPECT_EQ(test::read_file(dir.host("a")), "A\r\n");
  EXPECT_EQ(test::read_file(dir.host("b")), "B");
}

TEST(TextWrite, WrongDirectionFails) {
  TempDir dir;
  test::write_file(dir.host("f"), "abc");
  TextFile* r = text_open(test::dos(dir.host("f")), "r");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(text_write(r, "x"), -1);
  EXPECT_EQ(text_close(r), 0);
  // Opened with "a" because "w" would empty the file, and the last check needs its content. A call
  // in the wrong direction fails alone: the stream still closes with 0.
  TextFile* w = text_open(test::dos(dir.host("f")), "a");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(text_getc(w), -1);
  EXPECT_EQ(text_close(w), 0);
  EXPECT_EQ(test::read_file(dir.host("f")), "abc");
}

}  // namespace
}  // namespace kelpo::platform
