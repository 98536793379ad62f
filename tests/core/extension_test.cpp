/*
 * Checks how a file name is matched to a packer slot, in three steps that build up. The first
 * table takes the extension of a path, the second asks whether a path has a given extension, and
 * the third picks the first slot whose list holds an extension the name has. The second step is
 * wider than a comparison with the first: a configured extension may have several dots, so
 * a.tar.gz has both ".gz" and ".tar.gz". That is why the order of the slots matters in the third.
 */
#include "core/extension.h"

#include <gtest/gtest.h>

namespace kelpo::core {
namespace {

struct ExtensionCase {
  const char* name;
  const char* path;
  // Includes its dot; an empty string means that the path has none.
  const char* extension;
};

class ExtensionOf : public testing::TestWithParam<ExtensionCase> {};

TEST_P(ExtensionOf, TakesLastComponentFromLastDot) {
  EXPECT_EQ(extension_of(GetParam().path), GetParam().extension);
}

// Both kinds of slash end a directory, so the dot in "C:\DIR.ZIP\README" does not count. The
// entries "." and ".." have no extension, but "a." has the extension "." and ".zip" is an
// extension as a whole. Case is kept as written.
INSTANTIATE_TEST_SUITE_P(
    Paths, ExtensionOf,
    testing::Values(ExtensionCase{"plain", "C:\\DATA\\A.ZIP", ".ZIP"},
                    ExtensionCase{"long_extension_whole", "C:\\DATA\\report.zipx", ".zipx"},
                    ExtensionCase{"short_extension", "C:\\DATA\\a.7z", ".7z"},
                    ExtensionCase{"last_of_several_dots", "C:\\X\\a.tar.gz", ".gz"},
                    ExtensionCase{"dot_in_directory_only", "C:\\DIR.ZIP\\README", ""},
                    ExtensionCase{"forward_slash", "C:/DIR.ZIP/b.arj", ".arj"},
                    ExtensionCase{"no_dot", "C:\\DATA\\ZIP", ""},
                    ExtensionCase{"dot", "C:\\DATA\\.", ""},
                    ExtensionCase{"dot_dot", "C:\\DATA\\..", ""},
                    ExtensionCase{"trailing_dot", "C:\\DATA\\a.", "."},
                    ExtensionCase{"dot_file", "C:\\DATA\\.zip", ".zip"},
                    ExtensionCase{"bare_name", "A.LZH", ".LZH"},
                    ExtensionCase{"empty", "", ""},
                    ExtensionCase{"deep_long_path",
                                  "C:\\a-directory-name-of-some-length\\another-one-that-is-long-too\\"
                                  "and-a-third-to-pass-eighty\\X.ARJ",
                                  ".ARJ"}),
    [](const auto& info) { return std::string(info.param.name); });

struct MatchCase {
  const char* name;
  const char* path;
  // The extension as configured, which is compared with the end of the name in path.
  const char* extension;
  bool match;
};

class HasExtension : public testing::TestWithParam<MatchCase> {};

TEST_P(HasExtension, ComparesWholeWithoutCase) {
  EXPECT_EQ(has_extension(GetParam().path, GetParam().extension), GetParam().match);
}

// The configured text must match the end of the last component and bring its own dot: "ZIP" does
// not match "A.ZIP", nor ".ZIP" the name "report.zipx". An empty extension matches nothing, not
// even a name without one. The name "r.gz" is shorter than ".tar.gz" and must not be read past its
// start. In "x.tar\.gz" the last component is just ".gz", so the match may not reach across the
// separator.
INSTANTIATE_TEST_SUITE_P(
    Cases, HasExtension,
    testing::Values(MatchCase{"same", "C:\\D\\A.ZIP", ".ZIP", true},
                    MatchCase{"case_ignored", "C:\\D\\a.zip", ".ZIP", true},
                    MatchCase{"configured_lower", "C:\\D\\A.ZIP", ".zip", true},
                    MatchCase{"longer_name_extension", "C:\\D\\report.zipx", ".ZIP", false},
                    MatchCase{"longer_configured", "C:\\D\\a.zip", ".ZIPX", false},
                    MatchCase{"configured_without_dot", "C:\\D\\A.ZIP", "ZIP", false},
                    MatchCase{"empty_configured", "C:\\D\\A", "", false},
                    MatchCase{"no_extension", "C:\\D\\ZIP", ".ZIP", false},
                    MatchCase{"dot_dot_entry", "C:\\D\\..", "..", false},
                    MatchCase{"two_character", "C:\\D\\a.7z", ".7Z", true},
                    // Folding touches a to z only: a byte beyond ASCII must match exactly.
                    MatchCase{"non_ascii_not_folded", "C:\\D\\a.\xc3\xa4rc", ".\xc3\x84RC", false},
                    MatchCase{"non_ascii_same", "C:\\D\\a.\xc3\xa4rc", ".\xc3\xa4RC", true},
                    // An extension with inner dots is the whole tail of the name.
                    MatchCase{"inner_dots", "C:\\D\\a.tar.gz", ".tar.gz", true},
                    MatchCase{"inner_dots_case", "C:\\D\\A.TAR.GZ", ".tar.gz", true},
                    MatchCase{"inner_dots_need_the_dot", "C:\\D\\a.targz", ".tar.gz", false},
                    MatchCase{"inner_dots_not_at_end", "C:\\D\\a.tar.gz.txt", ".tar.gz", false},
                    MatchCase{"last_extension_of_multi_dot", "C:\\D\\a.tar.gz", ".gz", true},
                    MatchCase{"inner_dots_name_is_tail", "C:\\D\\.tar.gz", ".tar.gz", true},
                    MatchCase{"inner_dots_longer_than_name", "C:\\D\\r.gz", ".tar.gz", false},
                    MatchCase{"tail_across_separator", "C:\\D\\x.tar\\.gz", ".tar.gz", false},
                    MatchCase{"dot_in_directory_only", "C:\\X.ZIP\\README", ".ZIP", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The slot of a name: the first slot, in slot order, one of whose extensions the name has.
struct SlotCase {
  const char* name;
  const char* path;
  // Counted from 0; 3, the number of slots in the test, means that no slot takes the name.
  int slot;
};

class SlotFor : public testing::TestWithParam<SlotCase> {};

TEST_P(SlotFor, FirstMatchingSlotWins) {
  Settings settings;
  // The lists overlap on purpose. Slot 1 has no extensions and must be passed over, not end the
  // search. ".ZIP" in slot 2 repeats ".zip" of slot 0 in another case, so it can never win.
  settings.packers = {PackerSlot{"u0", {}, "", {".zip", ".jar", ".tar.gz"}},
                PackerSlot{"u1", {}, "", {}},
                PackerSlot{"u2", {}, "", {".gz", ".ZIP", ".7z"}}};
  // The count is set apart from the slots and must agree with them; it is also the answer for a
  // name without a slot.
  settings.packer_count = 3;
  EXPECT_EQ(slot_for(settings, GetParam().path), GetParam().slot);
}

// "a.tar.gz" fits ".tar.gz" in slot 0 and ".gz" in slot 2 and goes to slot 0, while "a.gz" fits
// slot 2 alone. "a.txt" fits none and gives 3.
INSTANTIATE_TEST_SUITE_P(
    Names, SlotFor,
    testing::Values(SlotCase{"first_of_list", "C:\\D\\a.zip", 0},
                    SlotCase{"second_of_list", "C:\\D\\A.JAR", 0},
                    SlotCase{"later_slot", "C:\\D\\a.7z", 2},
                    SlotCase{"duplicate_goes_to_first", "C:\\D\\B.Zip", 0},
                    SlotCase{"multi_dot_in_first", "C:\\D\\a.tar.gz", 0},
                    SlotCase{"plain_gz_in_later", "C:\\D\\a.gz", 2},
                    SlotCase{"none", "C:\\D\\a.txt", 3},
                    SlotCase{"no_extension", "C:\\D\\zip", 3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelpo::core
