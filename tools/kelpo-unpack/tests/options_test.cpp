/*
 * Checks how command-line words become limits, and how the free-space floor is worked out from a
 * file system's size. A table of argument lists drives one parameterized test through parse_args;
 * a row expects either a refusal or a full set of limits, built from the defaults with at most one
 * field changed. Separate tests cover a lone help word, the default values themselves, and
 * min_free_for, which needs no parsing.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelpo::tools::unpack {
namespace {

// One row of the table. The name becomes part of the test's name, so it must be unique and hold
// only letters, digits or underscores.
struct ParmCase {
  const char* name;
  // The words without the program's name. A row marked ok needs at least two, since the test reads
  // the last two as archive and destination.
  std::vector<std::string> args;
  bool ok;
  Limits expected;  // checked when ok
};

// Starts from the defaults and sets one field through a member pointer, so a row names just what
// its arguments change.
Limits with(std::uint64_t Limits::*field, std::uint64_t value) {
  Limits l;
  l.*field = value;
  return l;
}

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the
// struct's raw bytes.
void PrintTo(const ParmCase& c, std::ostream* os) { *os << c.name; }

class ParseArgs : public ::testing::TestWithParam<ParmCase> {};

TEST_P(ParseArgs, GivesLimitsOrAnError) {
  const ParmCase& c = GetParam();
  const ParsedArgs parsed = parse_args(c.args);
  // Must be an ASSERT: it leaves the test on a mismatch, before the code below dereferences an
  // empty optional.
  ASSERT_EQ(parsed.options.has_value(), c.ok) << parsed.error;
  if (!c.ok) {
    EXPECT_FALSE(parsed.error.empty());
    EXPECT_FALSE(parsed.help);
    return;
  }
  EXPECT_EQ(parsed.options->archive, c.args[c.args.size() - 2]);
  EXPECT_EQ(parsed.options->dest, c.args.back());
  const Limits& l = parsed.options->limits;
  // Fields the row did not set are compared too, so a value stored in the wrong limit fails here.
  EXPECT_EQ(l.max_bytes, c.expected.max_bytes);
  EXPECT_EQ(l.max_entries, c.expected.max_entries);
  EXPECT_EQ(l.max_ratio, c.expected.max_ratio);
  EXPECT_EQ(l.ratio_min_size, c.expected.ratio_min_size);
  EXPECT_EQ(l.min_free, c.expected.min_free);
  EXPECT_EQ(l.max_seconds, c.expected.max_seconds);
  EXPECT_EQ(l.max_memory, c.expected.max_memory);
}

// In OverflowBySuffix the number fits 64 bits but the suffix does not: 17179869184 is 2^34, and
// times 2^30 gives 2^64, which would wrap to 0. In TwoWordsValueIsNotArchive the last two words
// are taken, leaving --max-bytes without a value.
const ParmCase parm_cases[] = {
    {"NoParms", {"a.zip", "/work"}, true, {}},
    {"CommandWord", {"-x", "a.zip", "/work"}, true, {}},
    {"CommandWordLong", {"--extract", "a.zip", "/work"}, true, {}},
    {"MaxBytesMegabytes", {"-x", "--max-bytes=5M", "a", "d"}, true, with(&Limits::max_bytes, 5 * kMiB)},
    {"MaxBytesLowerCaseGiga", {"--max-bytes=2g", "a", "d"}, true, with(&Limits::max_bytes, 2 * kGiB)},
    {"MaxBytesOff", {"--max-bytes=0", "a", "d"}, true, with(&Limits::max_bytes, 0)},
    {"MaxEntries", {"--max-entries=10", "a", "d"}, true, with(&Limits::max_entries, 10)},
    {"MaxRatio", {"--max-ratio=7", "a", "d"}, true, with(&Limits::max_ratio, 7)},
    {"RatioMinSize", {"--ratio-min-size=64K", "a", "d"}, true, with(&Limits::ratio_min_size, 64 * kKiB)},
    {"MinFreeTera", {"--min-free=1T", "a", "d"}, true, with(&Limits::min_free, 1024 * kGiB)},
    {"MaxSeconds", {"--max-seconds=5", "a", "d"}, true, with(&Limits::max_seconds, 5)},
    {"MaxMemory", {"--max-memory=512M", "a", "d"}, true, with(&Limits::max_memory, 512 * kMiB)},
    {"MaxMemoryTwoWordsOff", {"--max-memory", "0", "a", "d"}, true, with(&Limits::max_memory, 0)},
    {"MaxMemoryBadValue", {"--max-memory=lots", "a", "d"}, false, {}},
    // kelpo.ini keeps only the text after a line's last '=': every limit also takes two words.
    {"TwoWordsSize", {"-x", "--max-bytes", "2G", "a", "d"}, true, with(&Limits::max_bytes, 2 * kGiB)},
    {"TwoWordsCount", {"--max-entries", "7", "-x", "a", "d"}, true, with(&Limits::max_entries, 7)},
    {"TwoWordsSeconds", {"--max-seconds", "0", "a", "d"}, true, with(&Limits::max_seconds, 0)},
    {"TwoWordsMinFree", {"--min-free", "1M", "a", "d"}, true, with(&Limits::min_free, kMiB)},
    {"TwoWordsValueIsNotArchive", {"--max-bytes", "a", "d"}, false, {}},
    {"TwoWordsBadValue", {"--max-bytes", "-x", "a", "d"}, false, {}},
    {"LastValueWins", {"--max-entries=1", "--max-entries=2", "a", "d"}, true, with(&Limits::max_entries, 2)},
    // The last two arguments are always ARCHIVE and DEST, even when they look like parms.
    {"ArchiveNamedLikeAParm", {"-x", "--max-bytes=1", "d"}, true, {}},
    {"NothingAtAll", {}, false, {}},
    {"OnlyOneArgument", {"a.zip"}, false, {}},
    {"UnknownParm", {"-v", "a", "d"}, false, {}},
    {"EmptyParm", {"", "a", "d"}, false, {}},
    {"EmptyDest", {"-x", "a", ""}, false, {}},
    {"SuffixOnCount", {"--max-entries=1K", "a", "d"}, false, {}},
    {"UnknownSuffix", {"--max-bytes=12Q", "a", "d"}, false, {}},
    {"NoValue", {"--max-bytes=", "a", "d"}, false, {}},
    {"Negative", {"--max-ratio=-1", "a", "d"}, false, {}},
    {"Overflow", {"--max-bytes=99999999999999999999", "a", "d"}, false, {}},
    {"OverflowBySuffix", {"--max-bytes=17179869184G", "a", "d"}, false, {}},
    {"HelpAmongOthers", {"--help", "a", "d"}, false, {}},
};

INSTANTIATE_TEST_SUITE_P(Parms, ParseArgs, ::testing::ValuesIn(parm_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParseArgs, HelpAloneAsksForTheUsageText) {
  for (const char* word : {"-h", "--help"}) {
    const std::vector<std::string> args{word};
    const ParsedArgs parsed = parse_args(args);
    EXPECT_TRUE(parsed.help) << word;
    // Help also comes back without options, so a missing value alone does not mean bad arguments.
    EXPECT_FALSE(parsed.options.has_value());
  }
}

TEST(ParseArgs, DefaultsAreTheDocumentedOnes) {
  // The table takes its expected values from Limits itself and would follow a changed default; the
  // figures here are written out to catch that.
  const Limits l;
  EXPECT_EQ(l.max_bytes, 1 * kGiB);
  EXPECT_EQ(l.max_entries, 100000u);
  EXPECT_EQ(l.max_ratio, 500u);
  EXPECT_EQ(l.ratio_min_size, 100 * kMiB);
  EXPECT_EQ(l.min_free, kMinFreeShare);
  EXPECT_EQ(l.max_seconds, 300u);
  EXPECT_EQ(l.max_memory, 2 * kGiB);
}

// The default floor of free space is 5 % of the file system, at most 64M, so that a 20 MB
// tmpfs work directory can be used; a value given is taken as it is.
TEST(MinFree, DefaultIsAShareCappedAt64M) {
  // 5 % of 20 MiB is 1 MiB, under the cap.
  EXPECT_EQ(min_free_for(kMinFreeShare, 20 * kMiB), kMiB);
  // 5 % of 100 GiB would be 5 GiB, so the cap decides.
  EXPECT_EQ(min_free_for(kMinFreeShare, 100 * kGiB), 64 * kMiB);
  EXPECT_EQ(min_free_for(kMinFreeShare, 0), 0u);
  // An explicit 5 MiB stays, though the share would be 1 MiB.
  EXPECT_EQ(min_free_for(5 * kMiB, 20 * kMiB), 5 * kMiB);
  EXPECT_EQ(min_free_for(0, 100 * kGiB), 0u);
}

}  // namespace
}  // namespace kelpo::tools::unpack
