// One top-level archive's life (job/archive.h) with children that act in-process on the work
// directory (core/children.h): the nesting, the budgets and the verdict rules without a
// process. The work directory is a real one, held as the run holds it.
#include "job/archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/children.h"
#include "job/remove.h"
#include "platform/dos_path.h"
#include "platform/work_dir.h"
#include "support/temp_dir.h"

namespace kelpo::job {
namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

constexpr int scanner_alert = 3;
constexpr int unpacker_failed = 1;

std::string host_of(std::string_view dos) { return platform::dos_to_host(dos).value_or(""); }

// An archive is a file whose text is a label of `archives`: its unpacker writes the members
// of that label (name, text) into the destination; any other file makes it fail. The scanner
// alerts when a file below its target holds "VIRUS" and nothing else.
class FakeChildren final : public core::Children {
 public:
  explicit FakeChildren(std::map<std::string, Members> archives) : archives_(std::move(archives)) {}

  int run(std::string_view program, const std::vector<platform::ChildArg>& args,
          std::string* notes) const override {
    if (notes) notes->clear();
    if (program == "SCAN") return holds_virus(host_of(args.at(0).text)) ? scanner_alert : 0;
    ++unpacker_calls;
    std::string destination = host_of(args.back().text);
    auto archive = archives_.find(test::read_file(host_of(args.at(args.size() - 2).text)));
    if (archive == archives_.end()) return unpacker_failed;
    for (const auto& [name, text] : archive->second) {
      std::string path = destination + "/" + name;
      test::make_dirs(path.substr(0, path.rfind('/')));
      test::write_file(path, text);
    }
    return 0;
  }

  mutable int unpacker_calls = 0;

 private:
  static bool holds_virus(const std::string& dir) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
      if (entry.is_regular_file() && test::read_file(entry.path()) == "VIRUS") return true;
    return false;
  }

  std::map<std::string, Members> archives_;
};

struct LifeCase {
  const char* name;
  std::map<std::string, Members> archives;
  const char* top;  // the text of the top-level archive
  int max_nested;
  int max_files;
  int unpacker_calls;
  int virus_found;
  int not_all_unpacked;
  int archives_scanned;
  const char* log_line;  // the end of a line the log holds, or "" for none but the alert
};

class ArchiveLife : public testing::TestWithParam<LifeCase> {};

TEST_P(ArchiveLife, NestingBudgetsAndVerdict) {
  const LifeCase& c = GetParam();
  test::TempDir tmp;
  test::make_dirs(tmp.host("DATA"));
  test::make_dirs(tmp.host("WORK"));
  test::write_file(tmp.host("DATA/A.ZIP"), c.top);

  core::Settings settings;
  settings.packers = {core::PackerSlot{"UNZIP", {"-x"}, ".zip", {".zip"}}};
  settings.packer_count = 1;
  settings.scanner_path = "SCAN";
  settings.max_nested = c.max_nested;
  settings.max_files = c.max_files;
  core::Report report;
  platform::WorkDir work;
  std::string tmpdir = test::dos(tmp.host("WORK"));
  ASSERT_EQ(platform::take_work_dir(tmpdir, work), platform::WorkDirStatus::ready);
  core::Job job(tmpdir, work);
  FakeChildren children(c.archives);
  job.children = &children;
  job.archive_path = test::dos(tmp.host("DATA/A.ZIP"));

  archive_found(settings, report, job);
  unpack_and_scan(settings, report, job);

  EXPECT_EQ(children.unpacker_calls, c.unpacker_calls);
  EXPECT_EQ(report.archives_found, 1);
  EXPECT_EQ(report.archives_scanned, c.archives_scanned);
  EXPECT_EQ(report.virus_found, c.virus_found);
  EXPECT_EQ(report.not_all_unpacked, c.not_all_unpacked);
  EXPECT_EQ(report.log_memory.find("SKORVA VIRUSALERT: " + job.archive_path + "\n") !=
                std::string::npos,
            c.virus_found == 1)
      << report.log_memory;
  if (*c.log_line) {
    EXPECT_NE(report.log_memory.find(c.log_line), std::string::npos) << report.log_memory;
  }
  remove_work_files(job);
  EXPECT_TRUE(platform::work_dir_empty(work));
  EXPECT_EQ(test::read_file(tmp.host("DATA/A.ZIP")), c.top) << "the archive itself is kept";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveLife,
    testing::Values(
        LifeCase{"clean_nest", {{"A", {{"B.ZIP", "B"}, {"R.TXT", "x"}}}, {"B", {{"C.TXT", "hi"}}}},
                 "A", 4096, 100000, 2, 0, 0, 1, ""},
        LifeCase{"virus_two_deep", {{"A", {{"B.ZIP", "B"}}}, {"B", {{"V.TXT", "VIRUS"}}}},
                 "A", 4096, 100000, 2, 1, 0, 1, ""},
        LifeCase{"nested_in_a_subdirectory",
                 {{"A", {{"D/E/B.ZIP", "B"}}}, {"B", {{"V.TXT", "VIRUS"}}}},
                 "A", 4096, 100000, 2, 1, 0, 1, ""},
        // A spent budget leaves the nested archive as a file: not unpacked, and said so.
        LifeCase{"maxnested_leaves_the_rest",
                 {{"A", {{"B.ZIP", "B"}}}, {"B", {{"V.TXT", "VIRUS"}}}},
                 "A", 0, 100000, 1, 0, 1, 1, ": B.ZIP  (Errorlevel: 4)\n"},
        // The directory and the nested archive are two entries, past maxfiles=1 whatever the
        // order of the listing.
        LifeCase{"maxfiles_leaves_the_rest",
                 {{"A", {{"D/B.ZIP", "B"}}}, {"B", {{"V.TXT", "VIRUS"}}}},
                 "A", 4096, 1, 1, 0, 1, 1, ": B.ZIP  (Errorlevel: 4)\n"},
        // A nested archive that its unpacker fails on stays for the scanner.
        LifeCase{"failed_nested_stays", {{"A", {{"B.ZIP", "VIRUS"}}}}, "A", 4096, 100000, 2, 1,
                 1, 1,
                 ": B.ZIP  (Errorlevel: 1)\n"},
        // A top-level archive that its unpacker fails on is scanned as a copy, and not counted
        // as scanned.
        LifeCase{"failed_top_level_scanned_as_a_copy", {}, "VIRUS", 4096, 100000, 1, 1, 1, 0,
                 "  (Errorlevel: 1)\n"}),
    [](const testing::TestParamInfo<LifeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kelpo::job
