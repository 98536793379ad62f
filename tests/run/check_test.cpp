/*
 * Tests the two sources of configuration warnings with tables of cases: line_warnings judges the
 * raw text, slot_warnings the packer slots held in a RunState. A case gives the complete list of
 * messages, compared whole and in order, so that a missing warning, an extra one and a wrong line
 * or slot number all fail. An input without mistakes must give an empty list.
 */
#include "run/check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelpo::run {
namespace {

using Lines = std::vector<std::string>;

struct LineCase {
  // Also becomes part of the test's name, so it must be unique in its table and hold only letters,
  // digits and underscores.
  const char* name;
  const char* text;
  Lines warnings;
};

class LineWarnings : public testing::TestWithParam<LineCase> {};

TEST_P(LineWarnings, EachMistakeOnce) { EXPECT_EQ(line_warnings(GetParam().text), GetParam().warnings); }

INSTANTIATE_TEST_SUITE_P(
    Texts, LineWarnings,
    testing::Values(
        LineCase{"sound", "; comment = here\n[KELPO]\nscanner=C:\\S\n; x=y\n\n[Packer1]\npacker=C:\\U\n\n", {}},
        LineCase{"no_final_empty_line", "[KELPO]\nscanner=C:\\S\n", {}},
        LineCase{"key_after_empty_line",
                 "[KELPO]\nscanner=C:\\S\n\nmemscan=0\n; off=1\n",
                 {"line 4 is not read: the empty line above it ended section [KELPO]"}},
        LineCase{"key_before_any_header", "scanner=C:\\S\n[KELPO]\n",
                 {"line 1 is not read: no section header stands above it"}},
        LineCase{"header_with_blanks", "[KELPO] \n\t[Packer1]\n",
                 {"line 1 \"[KELPO] \" is no section header: a header holds no blank before or after it",
                  "line 2 \"\t[Packer1]\" is no section header: a header holds no blank before or after it"}},
        LineCase{"trailing_blank_and_tab", "[KELPO]\ntmpdir=C:\\T \nextension=.zip\t\n",
                 {"line 2: the value ends in a blank, which belongs to the value",
                  "line 3: the value ends in a blank, which belongs to the value"}},
        LineCase{"main_header_in_lower_case", "[kelpo]\nscanner=C:\\S\n\n[packer1]\n",
                 {"line 1 \"[kelpo]\": append, memscan, maxnested, maxworkmb, maxfiles and "
                  "verdictexit are read only under [KELPO] in capitals"}},
        LineCase{"last_line_without_line_feed", "[Packer1]\npacker=C:\\U\nextension=.zip",
                 {"the last line \"extension=.zip\" has no line feed after it: it is not read"}},
        LineCase{"blank_rest_is_no_line", "[KELPO]\nscanner=C:\\S\n  ", {}},
        // The next header does not end a body, and an empty line ends it once.
        LineCase{"body_runs_into_next_section", "[KELPO]\nscanner=C:\\S\n[Packer1]\npacker=C:\\U\n\n\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Builds a slot in which only the parameters and extensions vary; the other fields are the same
// for every case, so they cannot be what makes the warnings differ.
core::PackerSlot slot(std::vector<std::string> parms, std::vector<std::string> extensions) {
  return core::PackerSlot{"C:\\U", std::move(parms), "", std::move(extensions)};
}

struct SlotCase {
  const char* name;
  std::vector<core::PackerSlot> slots;
  Lines warnings;
};

class SlotWarnings : public testing::TestWithParam<SlotCase> {};

TEST_P(SlotWarnings, EachMistakeOnce) {
  core::RunState rs;
  rs.packers = GetParam().slots;
  // The count is a field of its own beside the vector, so it must be set to match.
  rs.packer_count = static_cast<int>(rs.packers.size());
  EXPECT_EQ(slot_warnings(rs), GetParam().warnings);
}

// Slots are numbered from 1 and take names in their order, by the end of the name without regard
// to case. A name x.tar.gz also ends in .gz, so .gz in [Packer1] leaves nothing for .tar.gz in
// [Packer2]. The warning names the later slot, and the earlier extension stands in brackets. In
// empty_parm_once two empty parameters give one message, and in duplicate_any_case the .7z beside
// .ZIP gives none.
INSTANTIATE_TEST_SUITE_P(
    Tables, SlotWarnings,
    testing::Values(
        SlotCase{"sound", {slot({"-x"}, {".zip", ".jar"}), slot({"x", "-y"}, {".arj", ".tar.gz"})}, {}},
        SlotCase{"no_dot", {slot({"-x"}, {"zip", ".7z"})},
                 {"[Packer1] extension \"zip\" has no full stop: no name matches it"}},
        SlotCase{"missing_extension_line", {slot({"-x"}, {"not"})},
                 {"[Packer1] extension \"not\" has no full stop: no name matches it"}},
        SlotCase{"empty_list", {slot({"-x"}, {})},
                 {"[Packer1] extension= gives no extension: the slot handles no archive"}},
        SlotCase{"empty_parm_once", {slot({"-x", "", "-y", ""}, {".zip"})},
                 {"[Packer1] parms holds an empty parameter (two blanks in a row, or a blank at "
                  "either end): the unpacker's arguments end there"}},
        SlotCase{"duplicate_any_case", {slot({"-x"}, {".zip"}), slot({"-x"}, {".7z", ".ZIP"})},
                 {"[Packer2] extension .ZIP is never used: [Packer1] takes every such name first (.zip)"}},
        SlotCase{"suffix_taken_first", {slot({"-x"}, {".gz"}), slot({"-x"}, {".tar.gz"})},
                 {"[Packer2] extension .tar.gz is never used: [Packer1] takes every such name first (.gz)"}},
        // The longer one first is sound: .gz still serves a.gz.
        SlotCase{"suffix_after_longer", {slot({"-x"}, {".tar.gz"}), slot({"-x"}, {".gz"})}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelpo::run
