/*
 * Tries the scanner and the unpackers that take .zip on the anti-virus test file and returns what
 * worked as lines to show and what did not as warnings. live_test makes a private scratch
 * directory with a work directory in it, has the scanner look at the bare file, then has each such
 * slot unpack a zip of it and scans the result. The struct Live carries the directories, the job
 * and the results through these steps, and its run method starts every child. Each test must leave
 * the work directory empty, since the next one judges by what it finds there.
 */
#include "check/live.h"

#include <array>
#include <cstdint>

#include "config/config.h"
#include "core/format.h"
#include "core/scanner_codes.h"
#include "core/test_file.h"
#include "platform/child.h"
#include "platform/dos_path.h"
#include "platform/scratch_dir.h"
#include "platform/walk.h"
#include "platform/work_dir.h"
#include "job/remove.h"
#include "job/nest.h"
#include "job/unpacker.h"

namespace kelpo::check {

namespace {

constexpr std::string_view shown_scanner =
    "  scanner: exit code %d for the anti-virus test file (an alert)\n";
constexpr std::string_view shown_zip =
    "  [%s] unpacked a zip of it (exit code %d), then the scanner: exit code %d (an alert)\n";
constexpr std::string_view shown_said = "  the scanner said: %s\n";

constexpr std::string_view warn_no_scratch =
    "live test: no private temporary directory could be made (in $TMPDIR or /tmp): nothing was "
    "tested";
constexpr std::string_view warn_scanner =
    "live test: the scanner gave exit code %d, no alert (3, 4 or 8), for a work directory holding "
    "the anti-virus test file%s: %s";
constexpr std::string_view warn_unpacker =
    "[%s] live test: the unpacker gave exit code %d for a zip of the anti-virus test file%s: %s";
constexpr std::string_view warn_zip_scan =
    "[%s] live test: the scanner gave exit code %d, no alert, for the anti-virus test file "
    "unpacked from a zip%s: %s";
constexpr std::string_view warn_zip_empty =
    "[%s] live test: the unpacker gave exit code 0 for a zip of the anti-virus test file and wrote "
    "nothing into the work directory (its last argument)";
constexpr std::string_view said = "; its error output began \"%s\"";
constexpr std::string_view fix_database = "no virus database: run freshclam";
constexpr std::string_view fix_convention =
    "the scanner is not a SKORVA-convention program: use kelpo-clamav";
constexpr std::string_view fix_not_started = "it could not be started";
constexpr std::string_view fix_timeout = "it did not end within 120 seconds and was stopped";
constexpr std::string_view fix_zip = "it does not unpack zip files with these parms";

// fix_timeout names this number in its text, so the two must be changed together.
constexpr int child_seconds = 120;
constexpr std::string_view test_name = "eicar.com";
constexpr std::string_view zip_name = "kelpo-check.zip";
constexpr std::string_view err_name = "child.err";
constexpr std::string_view out_name = "child.out";
constexpr std::string_view work_name = "work";

struct ChildResult {
  // Stays -1 when no child was run, which the choice of advice reads as "not started".
  int code = -1;
  bool timed_out = false;
  std::string error_line;  // the first line of its error output
};

bool contains_nocase(std::string_view text, std::string_view part) {
  // Adding on the left instead of subtracting on the right keeps the unsigned sizes from wrapping
  // when part is longer than text.
  for (size_t i = 0; i + part.size() <= text.size(); ++i)
    if (platform::dos_equal_nocase(text.substr(i, part.size()), part)) return true;
  return false;
}

// The program's own name, the last component of its path.
std::string_view base_name(std::string_view path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Gives the tail that the warnings put before their colon, or nothing if the program wrote no
// error line, so the sentence reads well either way.
std::string what_was_said(const ChildResult& r) {
  return r.error_line.empty() ? std::string() : core::with_values(said, {r.error_line});
}

// What to fix when the scanner gave no alert. ClamAV's own programs named as the scanner
// speak another convention whatever their database holds.
std::string_view scanner_fix(const core::Settings& settings, const ChildResult& r) {
  // The timeout is asked for first, as it is recorded apart from the exit code and explains the
  // failure better than any code.
  if (r.timed_out) return fix_timeout;
  if (r.code == -1) return fix_not_started;
  std::string_view name = base_name(settings.scanner_path);
  bool clamav_program = contains_nocase(name, "clamscan") || contains_nocase(name, "clamdscan");
  // With the error line "no database", a scanner named kelpo-clamav is told to get a database,
  // while clamscan is told to use another program, since a database would not help it.
  if (!clamav_program && contains_nocase(r.error_line, "database")) return fix_database;
  return fix_convention;
}

// Holds a reference to the settings, which must outlive it.
struct Live {
  explicit Live(const core::Settings& given) : settings(given) {}

  const core::Settings& settings;
  platform::ScratchDir scratch;
  LiveResult result;
  std::vector<std::string> said;  // the first error lines of scans that alerted, once each
  // The test's own work directory, in the scratch directory, and its job.
  platform::WorkDir work;
  // Built from work, so it must be declared after it: members are initialised in the order of
  // their declaration.
  core::Job job{"", work};

  // Starts one program with its output sent to files in the scratch directory and a time limit,
  // then reads the first error line back. The files are closed before the reading, and a
  // descriptor below 0 is not closed.
  ChildResult run(std::string_view program, const std::vector<platform::ChildArg>& args) {
    ChildResult r;
    platform::ChildBounds bounds;
    bounds.stdout_fd = platform::open_scratch_output(scratch, out_name);
    bounds.stderr_fd = platform::open_scratch_output(scratch, err_name);
    bounds.timeout_seconds = child_seconds;
    // With the companions' notes channel, as a run starts its children.
    std::string notes;
    // The text must live until the child has ended; its contents are dropped here.
    bounds.notes = &notes;
    // As before every child of a run: the work directory's path still leads to it.
    if (platform::work_dir_intact(job.tmpdir, work))
      r.code = platform::run_child_bounded(program, args, bounds);
    r.timed_out = bounds.timed_out;
    for (int fd : {bounds.stdout_fd, bounds.stderr_fd})
      if (fd >= 0) platform::close_scratch_output(fd);
    r.error_line = platform::first_line_of(scratch, err_name);
    return r;
  }

  // Scans the work directory. The error line of a scan that alerted is kept once for the end of
  // the report; that of any other scan goes into the caller's warning.
  ChildResult scan() {
    ChildResult r = run(settings.scanner_path, job::scanner_args(settings, job));
    if (core::is_workscan_alert(r.code) && !r.error_line.empty()) {
      bool known = false;
      for (const std::string& s : said) known = known || s == r.error_line;
      if (!known) said.push_back(r.error_line);
    }
    return r;
  }

  void test_scanner() {
    // If the file cannot be written the scanner is not started, and the default result with code
    // -1 leads to the warning.
    bool written = platform::write_file_at(work.fd, test_name, core::anti_virus_test_text());
    ChildResult r = written ? scan() : ChildResult{};
    if (core::is_workscan_alert(r.code))
      result.shown.push_back(core::with_args(shown_scanner, {r.code}));
    else
      result.warnings.push_back(
          core::with_args(warn_scanner, {r.code, what_was_said(r), scanner_fix(settings, r)}));
    // A file left here would make the next scan alert by itself and hide an unpacker that wrote
    // nothing.
    job::remove_work_files(job);
  }

  // Passes only if the unpacker gives 0, something lies in the work directory and the scanner
  // alerts on it; the first step that fails decides the warning.
  void test_zip_slot(int slot) {
    std::string section = config::packer_section(slot);
    // The zip lies in the scratch directory, beside the work directory, so the scan meets only
    // what was unpacked.
    std::string archive = platform::entry_path(scratch.dos, zip_name);
    ChildResult u = run(settings.packers[static_cast<size_t>(slot)].packer_path,
                        job::unpacker_args(settings, slot, archive, job.tmpdir));
    if (u.code != 0) {
      std::string_view fix = u.timed_out ? fix_timeout : u.code == -1 ? fix_not_started : fix_zip;
      result.warnings.push_back(
          core::with_args(warn_unpacker, {section, u.code, what_was_said(u), fix}));
    } else if (platform::work_dir_empty(work)) {
      // Exit code 0 alone does not show that anything was unpacked. Without this test the scanner
      // would be blamed for giving no alert on an empty directory.
      result.warnings.push_back(core::with_values(warn_zip_empty, {section}));
    } else {
      ChildResult s = scan();
      if (core::is_workscan_alert(s.code))
        result.shown.push_back(core::with_args(shown_zip, {section, u.code, s.code}));
      else
        result.warnings.push_back(core::with_args(
            warn_zip_scan, {section, s.code, what_was_said(s), scanner_fix(settings, s)}));
    }
    // Done after a failure too, as the unpacker may have written a part before it stopped.
    job::remove_work_files(job);
  }
};

// The whole extension must match, in any case: .ZIP counts, .tar.zip does not.
bool takes_zip(const core::PackerSlot& slot) {
  for (const std::string& e : slot.extensions)
    if (platform::dos_equal_nocase(e, ".zip")) return true;
  return false;
}

// The CRC-32 of zip (polynomial 0xEDB88320), for a few bytes.
uint32_t crc32(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    // 0u - (crc & 1u) is all ones if the low bit is set and 0 if not, so the polynomial is applied
    // without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Low byte first, as zip wants it; bits above the lower 16 are dropped.
void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

// 0x04034b50 comes out as the bytes 50 4B 03 04, which is the "PK" mark of a local header.
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

}  // namespace

// Builds a zip with one uncompressed entry in memory: local header, name, data, central directory
// entry, end record. The sizes are cut to 32 bits and the name length to 16, so it suits small
// inputs.
std::string stored_zip(std::string_view name, std::string_view bytes) {
  const uint32_t crc = crc32(bytes);
  const auto size = static_cast<uint32_t>(bytes.size());
  const auto name_size = static_cast<uint32_t>(name.size());
  // Years since 1980 stand from bit 9, the month from bit 5 and the day below: 0 + 32 + 1 = 33.
  constexpr uint32_t dos_date = (0 << 9) | (1 << 5) | 1;  // 1 January 1980, the zip epoch
  // The fields that the local header and the central directory entry share.
  auto common = [&](std::string& out) {
    put16(out, 10);  // version needed: stored
    put16(out, 0);   // flags
    put16(out, 0);   // method: stored
    put16(out, 0);   // time
    put16(out, dos_date);
    put32(out, crc);
    // Compressed and plain size are the same, since the data is stored as it is.
    put32(out, size);
    put32(out, size);
    put16(out, name_size);
    put16(out, 0);  // extra field
  };
  std::string zip;
  put32(zip, 0x04034b50);
  common(zip);
  zip += name;
  zip += bytes;
  // Must be taken before the central entry is begun: 30 bytes of local header plus the name and
  // the data.
  const auto central_at = static_cast<uint32_t>(zip.size());
  put32(zip, 0x02014b50);
  put16(zip, 20);  // made by: version 2.0
  common(zip);
  put16(zip, 0);  // comment
  put16(zip, 0);  // disk
  put16(zip, 0);  // internal attributes
  put32(zip, 0);  // external attributes
  put32(zip, 0);  // offset of the local header
  zip += name;
  // Taken before the end record is added, it is 46 plus the length of the name: 55 for eicar.com.
  const auto central_size = static_cast<uint32_t>(zip.size()) - central_at;
  put32(zip, 0x06054b50);
  put16(zip, 0);
  put16(zip, 0);
  // The number of entries on this disk, then in the whole archive.
  put16(zip, 1);
  put16(zip, 1);
  put32(zip, central_size);
  put32(zip, central_at);
  put16(zip, 0);
  return zip;
}

// packer_found must have an element for each slot below packer_count.
LiveResult live_test(const core::Settings& settings, bool scanner_found,
                     const std::vector<bool>& packer_found) {
  Live live(settings);
  // Without a scanner no test could be judged. No warning is added here, as check_config has
  // already given one for the scanner.
  if (!scanner_found) return {};
  if (!platform::make_scratch_dir(live.scratch)) {
    live.result.warnings.emplace_back(warn_no_scratch);
    return live.result;
  }
  // The work directory is made as a run makes its own, and emptied by the run's removal.
  core::Job& job = live.job;
  job.tmpdir = platform::entry_path(live.scratch.dos, work_name);
  job.scan_dir = job.remove_dir = job.tmpdir;
  if (platform::take_work_dir(job.tmpdir, live.work) != platform::WorkDirStatus::ready) {
    live.result.warnings.emplace_back(warn_no_scratch);
  } else {
    live.test_scanner();
    bool zip_written = false;
    for (int k = 0; k < settings.packer_count; ++k) {
      if (!takes_zip(settings.packers[static_cast<size_t>(k)]) ||
          !packer_found[static_cast<size_t>(k)])
        continue;
      // The zip is written when the first slot needs it and then serves the later ones.
      if (!zip_written)
        zip_written = platform::write_file_at(live.scratch.fd, zip_name,
                                              stored_zip(test_name, core::anti_virus_test_text()));
      if (zip_written) live.test_zip_slot(k);
    }
    // The work directory lies inside the scratch directory, so it has to go first; the scratch
    // directory is then removed with the names of the files put there.
    platform::remove_work_dir(live.work);
  }
  live.work.release();
  platform::remove_scratch_dir(live.scratch, {zip_name, err_name, out_name});
  for (const std::string& s : live.said)
    live.result.shown.push_back(core::with_values(shown_said, {s}));
  return live.result;
}

}  // namespace kelpo::check
