// End to end with the real unpacker: hostile trees and hostile archives run through the
// real kelpo binary, the real kelpo-unpack and a fake scanner (a few rows also through the
// real kelpo-clamav on clamscan). Archives are made at test time, as tar bytes built here
// or by `zip` started with an argument vector. Beside every run lies a decoy tree that must
// come out of it unchanged; every run must end, and leave no work directory behind unless
// the row says why.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../tools/kelpo-clamav/test_string.h"
#include "e2e/archive_fixture.h"
#include "e2e/decoy.h"

namespace kelpo::test {
namespace {

using Lines = std::vector<std::string>;

std::string repeat(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// ---- tar bytes -------------------------------------------------------------------------

struct Member {
  char type;         // '0' file, '1' hard link, '2' symbolic link, '3' char device, '5' dir, '6' FIFO
  std::string name;  // any bytes
  std::string data;  // the content of a file, the target of a link
};

Member file(std::string name, std::string content) { return {'0', std::move(name), std::move(content)}; }
Member symlink_to(std::string name, std::string target) { return {'2', std::move(name), std::move(target)}; }

std::string octal(unsigned long value, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lo", width - 1, value);
  return std::string(buf, static_cast<size_t>(width - 1)) + '\0';
}

std::string pad(std::string block) {
  block.resize((block.size() + 511) / 512 * 512, '\0');
  return block;
}

std::string header(const std::string& name, char type, size_t size, const std::string& link) {
  std::string h(512, '\0');
  h.replace(0, std::min<size_t>(name.size(), 100), name.substr(0, 100));
  h.replace(100, 8, octal(type == '5' ? 0755 : 0644, 8));
  h.replace(108, 8, octal(0, 8));
  h.replace(116, 8, octal(0, 8));
  h.replace(124, 12, octal(size, 12));
  h.replace(136, 12, octal(0, 12));
  h.replace(148, 8, std::string(8, ' '));
  h[156] = type;
  h.replace(157, std::min<size_t>(link.size(), 100), link.substr(0, 100));
  h.replace(257, 8, std::string("ustar  \0", 8));  // the GNU form, which takes long names
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  h.replace(148, 8, octal(sum, 7) + ' ');
  return h;
}

// A GNU tar: a name or a link target longer than its field goes first in a long-name entry.
std::string tar(const std::vector<Member>& members) {
  std::string out;
  for (const Member& m : members) {
    bool is_link = m.type == '1' || m.type == '2';
    if (m.name.size() > 100) out += header("././@LongLink", 'L', m.name.size() + 1, "") + pad(m.name + '\0');
    if (is_link && m.data.size() > 100)
      out += header("././@LongLink", 'K', m.data.size() + 1, "") + pad(m.data + '\0');
    size_t size = m.type == '0' ? m.data.size() : 0;
    out += header(m.name, m.type, size, is_link ? m.data : "");
    if (size) out += pad(m.data);
  }
  return out + std::string(1024, '\0');
}

// ---- outside programs ------------------------------------------------------------------

// A name as KELPO shows it: the bytes a DOS name cannot hold as U+F000 + byte in UTF-8.
std::string shown(const std::string& host_name) {
  std::string out;
  for (unsigned char c : host_name) {
    if (c == '\\' || c == '*' || c == '?' || c == ':' || (c >= 0x01 && c <= 0x1F) || c == 0x7F) {
      unsigned cp = 0xF000 + c;
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// ---- the report ---------------------------------------------------------------------------

constexpr const char* eicar_signature = "Eicar-Test-Signature.UNOFFICIAL";

// An object of the report as report_objects gives it; `members` already in JSON.
std::string object(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out;
  for (const auto& [key, json] : members) out += (out.empty() ? "{\"" : ", \"") + key + "\": " + json;
  return out + "}";
}

std::string q(const std::string& ascii) { return "\"" + ascii + "\""; }

// kelpo-unpack's reason line below its "Unable to unpack" line.
std::string reason(const std::string& text) { return "    " + text; }

// kelpo-unpack's quota at its defaults, for the archive at `rel` in the sandbox: the larger
// of a 100 MiB floor and 500 times the archive's size.
std::string ratio_reason(const Sandbox& sb, const std::string& rel) {
  struct stat st {};
  EXPECT_EQ(::stat(sb.host(rel).c_str(), &st), 0) << rel;
  return reason("limit reached: more than 104857600 bytes from an archive of " +
                std::to_string(st.st_size) +
                ", the larger of 104857600 and 500 times its size (--ratio-min-size, --max-ratio)");
}

// A finding line of the log below its alert.
std::string finding(const std::string& shown_member) {
  return "    " + shown_member + ": " + eicar_signature;
}

// ---- the fixture ------------------------------------------------------------------------

class HostileReal;

struct Row {
  std::string name;
  std::function<void(HostileReal&)> build;
  std::function<void(HostileReal&, const RunResult&)> check;
  bool needs_clamav = false;
};

class HostileReal : public ArchiveTest, public testing::WithParamInterface<Row> {
 public:
  using ArchiveTest::arg_dos;
  using ArchiveTest::expected_log;
  using ArchiveTest::kelpo_keys_;
  using ArchiveTest::lines;
  using ArchiveTest::log;
  using ArchiveTest::packers_;
  using ArchiveTest::report_objects;
  using ArchiveTest::run;
  using ArchiveTest::sb_;
  using ArchiveTest::tmpdir_;
  using ArchiveTest::trees;

  HostileReal() {
    decoy_ = sb_.host("decoy");
    plant_decoy(decoy_);
    before_ = snapshot(decoy_);
    unpacker_ = copy_tool(KELPO_UNPACK, "bin/kelpo-unpack");
    packers_ = {{unpacker_, "-x", ".ZIP"}, {unpacker_, "-x", ".TAR"}};
    args_ = {sb_.dos("data")};
    sb_.mkdir("data");
    sb_.mkdir("stage");
  }

  ~HostileReal() override {
    EXPECT_EQ(snapshot(decoy_), before_) << "something outside the work directory changed";
    ::chmod((decoy_ + "/lockeddir").c_str(), 0755);
  }

  std::string copy_tool(const std::string& from, const std::string& rel) const {
    std::string to = sb_.host(rel);
    make_dirs(to.substr(0, to.rfind('/')));
    write_file(to, read_file(from));
    ::chmod(to.c_str(), 0755);
    return sb_.dos(rel);
  }

  void put(const std::string& rel, const std::string& bytes) const { sb_.write(rel, bytes); }

  // A tar holding one infected file: what most rows search for.
  std::string infected_tar(const std::string& what = "v.txt") const {
    return tar({file(what, "VIRUS in " + what)});
  }

  // A zip made by Debian's zip from the files of a staging folder; the zip's host path.
  void zip(const std::string& rel, const std::string& stage_rel, const Lines& files) const {
    ASSERT_EQ(run_tool(sb_.host(stage_rel), [&] {
                std::vector<std::string> a{"zip", "-q", "-9", "-X", sb_.host(rel)};
                a.insert(a.end(), files.begin(), files.end());
                return a;
              }()),
              0);
  }

  // A zip of 160 MiB of zeros, a thousand times smaller than what it unpacks to: past
  // kelpo-unpack's quota (the larger of 100M and 500 times the archive's size).
  void zip_bomb(const std::string& rel) const {
    std::string dir = "stage/bomb";
    sb_.mkdir(dir);
    int fd = ::open(sb_.host(dir + "/zeros.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 160 << 20), 0);
    ::close(fd);
    zip(rel, dir, {"zeros.bin"});
    ::unlink(sb_.host(dir + "/zeros.bin").c_str());
  }

  // kelpo-clamav beside its settings, on clamscan with the build's test database.
  void use_clamav() {
    scanner_ = copy_tool(KELPO_CLAMAV, "bin/kelpo-clamav");
    sb_.write("bin/kelpo-clamav.ini", "[CLAMAV]\nengine=clamscan\ndatabase=" +
                                          std::string(KELPO_CLAMAV_DB_DIR) + "\ntimeout=300\n\n");
  }

  // The JSON Lines report beside the run, at report.jsonl.
  void use_report() { kelpo_keys_ += "report=" + sb_.host("report.jsonl") + "\n"; }
  std::string run_start(const std::string& maxnested = "4096") const {
    return object({{"event", q("run_start")}, {"append", "0"}, {"memscan", "0"},
                   {"maxnested", maxnested}, {"maxworkmb", "2048"}, {"maxfiles", "100000"}, {"verdictexit", "0"},
                   {"all", "0"}});
  }
  std::string event(const std::string& kind, const std::string& rel) const {
    return object({{"event", q(kind)}, {"archive", q(sb_.host(rel))}});
  }
  std::string alert_object(const std::string& rel, const std::string& member_json) const {
    return object({{"event", q("alert")}, {"archive", q(sb_.host(rel))}, {"member", member_json},
                   {"signature", q(eicar_signature)}});
  }
  std::string run_end(int found, int scanned, int not_all, const std::string& verdict) const {
    return object({{"event", q("run_end")}, {"archives_found", std::to_string(found)},
                   {"archives_scanned", std::to_string(scanned)},
                   {"not_all_unpacked", std::to_string(not_all)}, {"verdict", q(verdict)},
                   {"exit_code", "0"}});
  }
  std::string alert(const std::string& shown_rel) const {
    return "SKORVA VIRUSALERT: " + arg_dos("data") + "\\" + shown_rel;
  }
  std::string unable(const std::string& shown_rel, int level) const {
    return "Unable to unpack:  " + arg_dos("data") + "\\" + shown_rel + "  (Errorlevel: " +
           std::to_string(level) + ")";
  }

  // The screen's own check besides the log: the run ended with one of the summary's
  // verdicts or with the cancelled text.
  void expect_log_ended() const {
    std::string l = log();
    EXPECT_TRUE(l.ends_with("No viruses found.\r\n\r\n") ||
                l.ends_with("Viruses detected or suspected.\r\n\r\n") ||
                l.ends_with("\r\nError: SKORVA scan cancelled."))
        << l;
  }

  // A work file system of the row's own, so that its free blocks and inodes are the run's
  // alone: tmpdir is set below it.
  void small_work_fs(unsigned long long bytes, unsigned long long inodes) {
    work_fs_ = std::make_unique<SmallFs>(bytes, inodes);
    if (work_fs_->ok()) tmpdir_ = dos(work_fs_->host("work"));
    scanner_orders("free " + sb_.host("free.rec") + "\nscan VIRUS 3\n");
  }

  // What the work file system had free while the scanner ran: bytes, inodes.
  std::pair<unsigned long long, unsigned long long> free_at_scan() const {
    std::istringstream in(read_file(sb_.host("free.rec")));
    unsigned long long bytes = 0, inodes = 0;
    in >> bytes >> inodes;
    return {bytes, inodes};
  }

  std::unique_ptr<SmallFs> work_fs_;
  std::string decoy_;
  Snapshot before_;
  std::string unpacker_;
  std::vector<std::string> args_;
  bool work_stays_ = false;  // the row expects the work directory to be left (and says why)
};

TEST_P(HostileReal, Run) {
  if (GetParam().needs_clamav &&
      (!exists(std::string(KELPO_CLAMAV_DB_DIR) + "/kelpo-test.ndb") || !exists("/usr/bin/clamscan")))
    GTEST_SKIP() << "no clamscan or no test database in this build";
  GetParam().build(*this);
  if (work_fs_ && !work_fs_->ok()) GTEST_SKIP() << work_fs_->reason();
  RunOptions options;
  options.timeout_seconds = 240;
  RunResult r = run(args_, options);
  EXPECT_FALSE(r.timed_out);
  GetParam().check(*this, r);
  if (!work_stays_) {
    EXPECT_FALSE(exists(sb_.host("work"))) << "the work directory was left";
    if (work_fs_) {
      EXPECT_FALSE(exists(work_fs_->host("work"))) << "the work directory was left";
    }
  }
}

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

std::string row_name(const testing::TestParamInfo<Row>& info) { return info.param.name; }

// ---- names ------------------------------------------------------------------------------

// Host names holding path syntax, wildcards, control bytes, format directives, a leading
// dash and bytes that are no UTF-8.
const Lines hostile_names = {"%s%n", "-rf", "..\\..\\x", "?", "*", "a\\b", "bad\xff\xfe", "c:x",
                             "ctl\x01\x1b\x7f"};

std::vector<Row> name_rows() {
  return {
      {"SearchedEntriesWithHostileNames",
       [](HostileReal& h) {
         for (const std::string& n : hostile_names) h.put("data/" + n + ".tar", h.infected_tar());
         h.put("data/-d\\*?/in.tar", h.infected_tar());
       },
       [](HostileReal& h, const RunResult& r) {
         EXPECT_EQ(r.exit_code, 0);
         Lines names = hostile_names;
         for (std::string& n : names) n += ".tar";
         names.push_back("-d\\*?/in.tar");
         std::sort(names.begin(), names.end());
         Lines events;
         for (std::string n : names) {
           std::string s = shown(n.substr(0, n.find('/')));
           if (n.find('/') != std::string::npos) s += "\\in.tar";
           events.push_back(h.alert(s));
         }
         EXPECT_EQ(h.log(), h.expected_log(events, 10, 10, true))
             << "each name reached the unpacker as its own bytes and was alerted";
       }},
      {"SingleArchiveWithHostileName",
       [](HostileReal& h) {
         h.put("data/%s%n\x01.tar", h.infected_tar());
         h.args_ = {h.sb_.dos("data") + "\\%s%n" + shown("\x01") + ".tar"};
       },
       [](HostileReal& h, const RunResult& r) {
         EXPECT_EQ(r.exit_code, 0);
         EXPECT_EQ(h.log(), h.expected_log({"SKORVA VIRUSALERT: " + h.args_[0]}, 1, 1, true));
       }},
      {"RelativeDirectoryWithLeadingDash",
       [](HostileReal& h) {
         h.put("-DATA/-x.tar", h.infected_tar());
         h.put("-DATA/--help.tar", h.infected_tar());
         h.args_ = {"-DATA"};
       },
       [](HostileReal& h, const RunResult& r) {
         EXPECT_EQ(r.exit_code, 0);
         EXPECT_EQ(h.log(), h.expected_log({"SKORVA VIRUSALERT: -DATA\\--help.tar",
                                            "SKORVA VIRUSALERT: -DATA\\-x.tar"},
                                           2, 2, true));
       }},
      {"MemberNamesHostileAndTraversing",
       [](HostileReal& h) {
         std::vector<Member> m;
         for (const std::string& n : hostile_names) m.push_back(file(n + ".txt", "clean"));
         m.push_back(file("../../up.txt", "clean"));
         m.push_back(file("/abs/root.txt", "clean"));
         m.push_back(file("C:\\WIN\\w.txt", "clean"));
         m.push_back(file("dir/../../../../out.txt", "clean"));
         m.push_back(file("", "clean"));
         m.push_back(file("n*?\x01.tar", tar({file("inner\xff.txt", "VIRUS")})));
         h.put("data/A.TAR", tar(m));
       },
       [](HostileReal& h, const RunResult& r) {
         EXPECT_EQ(r.exit_code, 0);
         EXPECT_EQ(h.log(), h.expected_log({h.alert("A.TAR")}, 1, 1, true));
         // "\" separates like "/"; dot-dot components, the root and a leading drive are
         // dropped ("c:x" is the drive c: and x, so it takes the numbered name); the nested
         // tar with wildcards and a control byte in its name was unpacked and deleted.
         EXPECT_EQ(h.trees().at(0),
                   (Lines{"f %s%n.txt", "f *.txt", "f -rf.txt", "f ?.txt", "d WIN", "f WIN/w.txt",
                          "d a", "f a/b.txt", "d abs", "f abs/root.txt", "f bad\xff\xfe.txt",
                          "f ctl\x01\x1b\x7f.txt", "d dir", "f dir/out.txt", "f inner\xff.txt",
                          "f unnamed", "f up.txt", "f x.txt", "f x~1.txt"}));
         EXPECT_FALSE(exists(h.sb_.host("up.txt")));
         EXPECT_FALSE(exists(h.sb_.host("out.txt")));
         EXPECT_FALSE(exists("/abs/root.txt"));
       }},
  };
}

INSTANTIATE_TEST_SUITE_P(Names, HostileReal, testing::ValuesIn(name_rows()), row_name);

// ---- links ------------------------------------------------------------------------------

std::vector<Row> link_rows() {
  return {
      // A link in the searched tree is a file: handed to the unpacker, which reads only
      // regular files; never walked, so no loop and no walk into the decoy.
      {"SearchedLinksOutsideAndLoops",
       [](HostileReal& h) {
         std::string d = h.decoy_;
         ::symlink((d + "/ARCHIVE.ZIP").c_str(), h.sb_.host("data/L.ZIP").c_str());
         ::symlink((d + "/pipe").c_str(), h.sb_.host("data/fifo.zip").c_str());
         ::symlink("/dev/zero", h.sb_.host("data/dev.zip").c_str());
         ::symlink("/nonexistent/x.zip", h.sb_.host("data/dangling.zip").c_str());
         ::symlink("self.tar", h.sb_.host("data/self.tar").c_str());
         ::symlink(d.c_str(), h.sb_.host("data/decoy_dir").c_str());
         ::symlink(h.sb_.host("data").c_str(), h.sb_.host("data/loop").c_str());
         ::symlink("..", h.sb_.host("data/up").c_str());
         h.put("data/good.tar", h.infected_tar());
       },
       [](HostileReal& h, const RunResult& r) {
         EXPECT_EQ(r.exit_code, 0);
         std::string data = h.sb_.host("data");
         EXPECT_EQ(h.log(),
                   h.expected_log(
                       {h.unable("L.ZIP", 1), reason("not an archive of a known format: " + data + "/L.ZIP"),
                        h.unable("dangling.zip", 1),
                        reason("cannot open ARCHIVE " + data + "/dangling.zip: No such file or directory"),
                        h.unable("dev.zip", 1), reason("ARCHIVE is not a regular file: " + data + "/dev.zip"),
                        h.unable("fifo.zip", 1), reason("ARCHIVE is not a regular file: " + data + "/fifo.zip"),
                        h.alert("good.tar"), h.unable("self.tar", 1),
                        reason("cannot open ARCHIVE " + data + "/self.tar: Too many levels of symbolic links")},
                       6, 1, true));
       }},
      // Links, hard links to files outside, FIFOs and devices in an archive are never made;
      // a file below a link's name lands in a real directory of the work directory.
      {"MemberLinksDevicesAndFifos",
       [](HostileReal& h) {
         std::string d = h.decoy_;
         h.put("data/A.TAR", tar({symlink_to("to_decoy", d), symlink_to("to_keep", d + "/keep.txt"),
                                  symlink_to("up", "../../.."), symlink_to("loop", "loop"),
                                  {'1', "hard_out", d + "/keep.txt"}, file("v.txt", "VIRUS"),
                                  {'1', "hard_in", "v.txt"}, {'6', "fifo", ""}, {'3', "null", ""},
                                  file("to_decoy/x.txt", "through the link?"),
                                  file("to_keep", "over the link?")}));
       },
       [](HostileReal& h, const RunResult& r) {
         EXPECT_EQ(r.exit_code, 0);
         EXPECT_EQ(h.log(), h.expected_log({h.alert("A.TAR")}, 1, 1, true));
         EXPECT_EQ(h.trees().at(0), (Lines{"f hard_in", "d to_decoy", "f to_decoy/x.txt",
                                           "f to_keep", "f v.txt"}));
       }},
      // The work directory's parent is a link: the directory is made through it as the
      // user named it, used, and removed; what the link's target held stays.
      {"WorkDirectoryParentIsLink",
       [](HostileReal& h) {
         ::symlink((h.decoy_ + "/sub").c_str(), h.sb_.host("parent").c_str());
         h.tmpdir_ = h.sb_.dos("parent") + "\\WORK";
         h.put("data/A.TAR", h.infected_tar());
       },
       [](HostileReal& h, const RunResult& r) {
         EXPECT_EQ(r.exit_code, 0);
         EXPECT_EQ(h.log(), h.expected_log({h.alert("A.TAR")}, 1, 1, true));
         EXPECT_EQ(h.lines("scan.rec"),
                   Lines{"[" + h.sb_.host("parent") + "/WORK] [/command] [/nomem]"});
       }},
      // Through the link the work directory names a directory that holds files: refused.
      {"WorkDirectoryBehindLinkNotEmpty",
       [](HostileReal& h) {
         ::symlink(h.decoy_.c_str(), h.sb_.host("parent").c_str());
         h.tmpdir_ = h.sb_.dos("parent") + "\\sub";
         h.put("data/A.TAR", h.infected_tar());
       },
       [](HostileReal& h, const RunResult& r) {
         EXPECT_EQ(r.exit_code, 7);
         EXPECT_TRUE(r.out.ends_with("\nError: temp directory is not empty: " + h.tmpdir_ + "\n\n"))
             << r.out;
         EXPECT_FALSE(exists(h.sb_.host("kelpo/kelpo.log")));
       }},
      // The work directory itself is a link, to an empty directory or to the decoy: a link
      // is no directory of KELPO's own, so nothing is emptied through it: not private.
      {"WorkDirectoryIsLinkToEmptyDirectory",
       [](HostileReal& h) {
         h.sb_.mkdir("empty");
         ::symlink(h.sb_.host("empty").c_str(), h.sb_.host("work").c_str());
         h.put("data/A.TAR", h.infected_tar());
         h.work_stays_ = true;
       },
       [](HostileReal& h, const RunResult& r) {
         EXPECT_EQ(r.exit_code, 7);
         EXPECT_TRUE(r.out.ends_with("\nError: temp directory is not private: " + h.tmpdir_ + "\n\n"))
             << r.out;
         EXPECT_EQ(entries_below(h.sb_.host("empty")), Lines{});
       }},
      {"WorkDirectoryIsLinkToDecoy",
       [](HostileReal& h) {
         ::symlink(h.decoy_.c_str(), h.sb_.host("work").c_str());
         h.put("data/A.TAR", h.infected_tar());
         h.work_stays_ = true;
       },
       [](HostileReal&, const RunResult& r) { EXPECT_EQ(r.exit_code, 7); }},
  };
}

INSTANTIATE_TEST_SUITE_P(Links, HostileReal, testing::ValuesIn(link_rows()), row_name);

// ---- entries that are no files and no directories, and permissions ----------------------

std::vector<Row> special_rows() {
  return {
      {"SearchedFifoSocketAndDevice",
       [](HostileReal& h) {
         ::mkfifo(h.sb_.host("data/P.TAR").c_str(), 0644);
         int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::string sock = h.sb_.host("data/S.TAR");
         ASSERT_LT(sock.size(), sizeof addr.sun_path);
         std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         ::close(fd);
         // A character device (the same as /dev/null) needs root; without it the row runs
         // with the FIFO and the socket only.
         ::mknod(h.sb_.host("data/C.TAR").c_str(), S_IFCHR | 0666, makedev(1, 3));
         h.put("data/real.tar", h.infected_tar());
       },
       [](HostileReal& h, const RunResult& r) {
         EXPECT_EQ(r.exit_code, 0);
         EXPECT_EQ(h.log(), h.expected_log({h.alert("real.tar")}, 1, 1, true))
             << "FIFOs, sockets and devices are never listed, so never opened";
       }},
      // Root lists and reads whatever the permissions say, so as root the locked entries
      // are searched too; as another user the unlistable directory is taken as empty.
      {"ReadOnlyAndUnlistableEntries",
       [](HostileReal& h) {
         h.put("data/ro.tar", h.infected_tar());
         ::chmod(h.sb_.host("data/ro.tar").c_str(), 0444);
         h.put("data/rodir/x.tar", h.infected_tar());
         ::chmod(h.sb_.host("data/rodir").c_str(), 0555);
         h.put("data/shut/h.tar", h.infected_tar());
         ::chmod(h.sb_.host("data/shut").c_str(), 0);
       },
       [](HostileReal& h, const RunResult& r) {
         ::chmod(h.sb_.host("data/shut").c_str(), 0755);
         ::chmod(h.sb_.host("data/rodir").c_str(), 0755);
         EXPECT_EQ(r.exit_code, 0);
         Lines events{h.alert("ro.tar"), h.alert("rodir\\x.tar")};
         if (::geteuid() == 0) events.push_back(h.alert("shut\\h.tar"));
         int n = static_cast<int>(events.size());
         EXPECT_EQ(h.log(), h.expected_log(events, n, n, true));
         EXPECT_TRUE(exists(h.sb_.host("data/ro.tar"))) << "the searched tree is only read";
       }},
  };
}

INSTANTIATE_TEST_SUITE_P(Special, HostileReal, testing::ValuesIn(special_rows()), row_name);

// ---- entries that vanish or appear while the tree is walked ------------------------------

// A slot whose unpacker first carries out `orders` (tree_changer) and then runs the real
// kelpo-unpack.
void changing_slot(HostileReal& h, const std::string& extension, const Lines& orders) {
  std::string changer = h.copy_tool(std::string(FAKES_DIR) + "/tree_changer", "bin/changer");
  std::string parms;
  for (const std::string& o : orders) parms += o + " ";
  parms += "exec," + h.sb_.host("bin/kelpo-unpack");
  h.packers_ = {{changer, parms, extension}};
}

std::vector<Row> walk_rows() {
  return {
      {"EntriesVanishDuringSearch",
       [](HostileReal& h) {
         for (const char* n : {"data/A.TAR", "data/B.TAR", "data/sub/C.TAR", "data/Z.TAR"})
           h.put(n, h.infected_tar());
         changing_slot(h, ".TAR", {"rm," + h.sb_.host("data/B.TAR"), "rm," + h.sb_.host("data/sub")});
       },
       [](HostileReal& h, const RunResult& r) {
         EXPECT_EQ(r.exit_code, 0);
         EXPECT_EQ(h.log(), h.expected_log({h.alert("A.TAR"), h.alert("Z.TAR")}, 2, 2, true));
       }},
      // Names made after the listing began are still met, before or after the current one,
      // and each once.
      {"EntriesAppearDuringSearch",
       [](HostileReal& h) {
         h.put("data/A.TAR", h.infected_tar());
         h.put("stage/n.tar", h.infected_tar());
         changing_slot(h, ".TAR",
                       {"copy," + h.sb_.host("data/0.TAR") + "," + h.sb_.host("stage/n.tar"),
                        "copy," + h.sb_.host("data/N.TAR") + "," + h.sb_.host("stage/n.tar"),
                        "mkdir," + h.sb_.host("data/new"),
                        "copy," + h.sb_.host("data/new/M.TAR") + "," + h.sb_.host("stage/n.tar")});
       },
       [](HostileReal& h, const RunResult& r) {
         EXPECT_EQ(r.exit_code, 0);
         EXPECT_EQ(h.log(), h.expected_log({h.alert("A.TAR"), h.alert("0.TAR"), h.alert("N.TAR"),
                                            h.alert("new\\M.TAR")},
                                           4, 4, true));
       }},
      // A directory of the searched tree swapped for a link to the decoy before the walk
      // reaches it: it is a file by then, and never entered.
      {"DirectorySwappedForLinkDuringSearch",
       [](HostileReal& h) {
         h.put("data/A.TAR", h.infected_tar());
         h.put("data/sub/B.TAR", h.infected_tar());
         changing_slot(h, ".TAR", {"mv," + h.sb_.host("data/sub") + "," + h.sb_.host("stage/away"),
                                   "link," + h.sb_.host("data/sub") + "," + h.decoy_});
       },
       [](HostileReal& h, const RunResult& r) {
         EXPECT_EQ(r.exit_code, 0);
         EXPECT_EQ(h.log(), h.expected_log({h.alert("A.TAR")}, 1, 1, true));
       }},
  };
}

INSTANTIATE_TEST_SUITE_P(Walk, HostileReal, testing::ValuesIn(walk_rows()), row_name);

// After a nested archive's unpacker has swapped the folder being walked for a link, the
// walk must neither list, unpack into nor delete in the link's target (here the decoy's
// ARCHIVE.ZIP would go): that pass ends there, the next one walks the moved folder from
// the work directory (where the changer's second move fails), and the scanner runs over
// what lies in the work directory.
std::vector<Row> swapped_work_rows() {
  return {
      // A nested archive's unpacker swaps the work-directory folder being walked for a
      // link to the decoy: the walk must not go on in the decoy, nor delete there.
      {"WorkFolderSwappedForLinkDuringScan",
       [](HostileReal& h) {
         h.put("data/A.ZIP", tar({file("sub/N.TAR", "not read"), file("sub/x.txt", "VIRUS")}));
         std::string w = h.sb_.host("work");
         changing_slot(h, ".TAR", {"mv," + w + "/sub," + w + "/moved", "link," + w + "/sub," + h.decoy_});
         h.packers_.insert(h.packers_.begin(), {h.unpacker_, "-x", ".ZIP"});
       },
       [](HostileReal& h, const RunResult& r) {
         EXPECT_EQ(r.exit_code, 0);
         std::string line = "Unable to unpack: " + h.arg_dos("data") + "\\A.ZIP: N.TAR  (Errorlevel: ";
         // kelpo-unpack's reason follows its line; the changing fake gives none.
         EXPECT_EQ(h.log(), h.expected_log({line + "1)",
                                            reason("cannot open ARCHIVE " + h.sb_.host("work") +
                                                   "/sub/N.TAR: No such file or directory"),
                                            line + "9)", h.alert("A.ZIP")},
                                           1, 1, true));
       }},
  };
}

INSTANTIATE_TEST_SUITE_P(SwappedWalk, HostileReal, testing::ValuesIn(swapped_work_rows()), row_name);

// ---- depth --------------------------------------------------------------------------------

const std::string long_name(200, 'n');

std::vector<Row> depth_rows() {
  return {
      {"SearchedTreeThousandLevels",
       [](HostileReal& h) {
         make_deep_chain(h.sb_.host("data"), 1000);
         h.put("data/" + repeat("d/", 1000) + "D.TAR", h.infected_tar());
       },
       [](HostileReal& h, const RunResult& r) {
         EXPECT_EQ(r.exit_code, 0);
         EXPECT_EQ(h.log(), h.expected_log({h.alert(repeat("d\\", 1000) + "D.TAR")}, 1, 1, true));
       }},
      // A directory deeper than the host's PATH_MAX cannot be listed by path: each slot's
      // walk logs it and goes on.
      {"SearchedPathBeyondPathMax",
       [](HostileReal& h) {
         h.put("data/A.TAR", h.infected_tar());
         make_deep_chain(h.sb_.host("data/deep"), 25, long_name);
         h.put("data/zz.tar", h.infected_tar());
       },
       [](HostileReal& h, const RunResult& r) {
         EXPECT_EQ(r.exit_code, 0);
         // The first level whose host path reaches PATH_MAX.
         std::string host = h.sb_.host("data/deep");
         std::string shown = h.arg_dos("data") + "\\deep";
         while (host.size() < PATH_MAX) {
           host += "/" + long_name;
           shown += "\\" + long_name;
         }
         std::string unlisted = "Unable to search:  " + shown;
         EXPECT_EQ(h.log(), h.expected_log({unlisted, h.alert("A.TAR"), unlisted, h.alert("zz.tar")},
                                           2, 2, true));
         remove_deep(h.sb_.host("data"));
       }},
      {"WorkTreeThousandLevels",
       [](HostileReal& h) {
         h.put("data/A.TAR", tar({file(repeat("d/", 1000) + "v.txt", "clean"),
                                  file(repeat("d/", 300) + "N.TAR", tar({file("n.txt", "VIRUS")}))}));
       },
       [](HostileReal& h, const RunResult& r) {
         EXPECT_EQ(r.exit_code, 0);
         EXPECT_EQ(h.log(), h.expected_log({h.alert("A.TAR")}, 1, 1, true));
       }},
      // Below the host's PATH_MAX in the work directory: the scanner still sees it, and
      // the removal reaches it from descriptors, so nothing is left to refuse the next run.
      {"WorkPathBeyondPathMax",
       [](HostileReal& h) {
         h.put("data/A.TAR", tar({file(repeat(long_name + "/", 25) + "v.txt", "VIRUS deep"),
                                  file("zz.txt", "clean")}));
       },
       [](HostileReal& h, const RunResult& r) {
         EXPECT_EQ(r.exit_code, 0);
         EXPECT_EQ(h.log(), h.expected_log({h.alert("A.TAR")}, 1, 1, true));
         EXPECT_FALSE(exists(h.sb_.host("work")));
         RunResult again = h.run(h.args_);
         EXPECT_EQ(again.exit_code, 0) << again.out;
       }},
  };
}

INSTANTIATE_TEST_SUITE_P(Depth, HostileReal, testing::ValuesIn(depth_rows()), row_name);

// ---- hostile archives ---------------------------------------------------------------------

std::vector<Row> archive_rows() {
  return {
      {"ZipBombTopLevel",
       [](HostileReal& h) { h.zip_bomb("data/BOMB.ZIP"); },
       [](HostileReal& h, const RunResult& r) {
         EXPECT_EQ(r.exit_code, 0);
         EXPECT_EQ(h.log(), h.expected_log({h.unable("BOMB.ZIP", 4), ratio_reason(h.sb_, "data/BOMB.ZIP")}, 1, 0, false));
       }},
      {"ZipBombNested",
       [](HostileReal& h) {
         h.zip_bomb("stage/BOMB.ZIP");
         h.put("data/A.TAR", tar({file("BOMB.ZIP", read_file(h.sb_.host("stage/BOMB.ZIP"))),
                                  file("v.txt", "VIRUS")}));
       },
       [](HostileReal& h, const RunResult& r) {
         EXPECT_EQ(r.exit_code, 0);
         EXPECT_EQ(h.log(), h.expected_log({"Unable to unpack: " + h.arg_dos("data") +
                                                "\\A.TAR: BOMB.ZIP  (Errorlevel: 4)",
                                            ratio_reason(h.sb_, "stage/BOMB.ZIP"), h.alert("A.TAR")},
                                           1, 1, true));
         EXPECT_EQ(h.trees().at(0), (Lines{"f BOMB.ZIP", "f v.txt"}))
             << "the bomb stays a file for the scanner, nothing of its contents left";
       }},
      // An archive holding copies of itself, a chain of the same name: it ends, each
      // level's name taken by the one before gets a numbered name.
      {"SameNameChainEnds",
       [](HostileReal& h) {
         std::string inner = tar({file("v.txt", "VIRUS at the bottom")});
         for (int i = 0; i < 40; ++i) inner = tar({file("SELF.TAR", inner)});
         h.put("data/SELF.TAR", inner);
       },
       [](HostileReal& h, const RunResult& r) {
         EXPECT_EQ(r.exit_code, 0);
         h.expect_log_ended();
         EXPECT_EQ(h.trees().size(), 1u);
       }},
  };
}

INSTANTIATE_TEST_SUITE_P(Archives, HostileReal, testing::ValuesIn(archive_rows()), row_name);

// ---- sound verdicts -------------------------------------------------------------------------

// Files of a staging folder, each holding `content`.
void stage_files(HostileReal& h, const std::string& dir, const Lines& names, const std::string& content) {
  h.sb_.mkdir(dir);
  for (const std::string& n : names) h.put(dir + "/" + n, content);
}

std::vector<Row> verdict_rows() {
  return {
      // Nested archives the unpacker fails on stay for the scanner, each with its line.
      {"FailedNestedArchivesStayForTheScanner",
       [](HostileReal& h) {
         h.packers_.push_back({h.unpacker_, "-x", ".GZ"});
         stage_files(h, "stage/e", {"v.txt"}, "VIRUS beside an encrypted member");
         stage_files(h, "stage/e", {"enc.txt"}, "secret");
         // Stored, so that the marker shows in the archive's own bytes.
         ASSERT_EQ(run_tool(h.sb_.host("stage/e"), {"zip", "-q", "-0", "-X", h.sb_.host("stage/E.ZIP"), "v.txt"}), 0);
         ASSERT_EQ(run_tool(h.sb_.host("stage/e"), {"zip", "-q", "-0", "-X", "-P", "pw",
                                                    h.sb_.host("stage/E.ZIP"), "enc.txt"}),
                   0);
         h.put("data/A.TAR", tar({file("E.ZIP", read_file(h.sb_.host("stage/E.ZIP"))),
                                  file("README.ZIP", "VIRUS in a plain file with an archive's name"),
                                  file("X.GZ", "VIRUS in no gzip at all")}));
       },
       [](HostileReal& h, const RunResult& r) {
         EXPECT_EQ(r.exit_code, 0);
         std::string a = "Unable to unpack: " + h.arg_dos("data") + "\\A.TAR: ";
         std::string w = h.sb_.host("work");
         EXPECT_EQ(h.log(), h.expected_log({a + "E.ZIP  (Errorlevel: 3)", reason("encrypted member: enc.txt"),
                                            a + "README.ZIP  (Errorlevel: 1)",
                                            reason("not an archive of a known format: " + w + "/README.ZIP"),
                                            a + "X.GZ  (Errorlevel: 1)",
                                            reason("not an archive of a known format: " + w + "/X.GZ"),
                                            h.alert("A.TAR")},
                                           1, 1, true));
         EXPECT_EQ(h.trees().at(0), (Lines{"f E.ZIP", "f README.ZIP", "f X.GZ"}));
       }},
      // Three nested zips of the same name below the top-level N.ZIP: the first comes out
      // as N.ZIP, the second beside it as N~1.ZIP, and the third as N.ZIP again, once the
      // first was deleted: a name the listing has returned already, which a further pass
      // meets.
      {"SameNameZipChainFollowed",
       [](HostileReal& h) {
         // Compressible, so that the marker never shows in a zip's own bytes.
         stage_files(h, "stage/c4", {"v.txt"}, "VIRUS at the bottom" + std::string(400, '.'));
         for (const char* c : {"stage/c3", "stage/c2", "stage/c1"}) h.sb_.mkdir(c);
         h.zip("stage/c3/N.ZIP", "stage/c4", {"v.txt"});
         h.zip("stage/c2/N.ZIP", "stage/c3", {"N.ZIP"});
         h.zip("stage/c1/N.ZIP", "stage/c2", {"N.ZIP"});
         h.zip("data/N.ZIP", "stage/c1", {"N.ZIP"});
       },
       [](HostileReal& h, const RunResult& r) {
         EXPECT_EQ(r.exit_code, 0);
         EXPECT_EQ(h.log(), h.expected_log({h.alert("N.ZIP")}, 1, 1, true));
         EXPECT_EQ(h.lines("scan.rec").size(), 1u);
       }},
      // A zip of many nested zips, with a low maxnested.
      {"ManyNestedZipsEndAtMaxnested",
       [](HostileReal& h) {
         h.kelpo_keys_ = "maxnested=10\n";
         stage_files(h, "stage/t", {"t.txt"}, "tiny");
         h.zip("stage/T.ZIP", "stage/t", {"t.txt"});
         std::string tiny = read_file(h.sb_.host("stage/T.ZIP"));
         Lines names;
         for (int i = 0; i < 200; ++i) {
           char name[16];
           std::snprintf(name, sizeof name, "T%03d.ZIP", i);
           names.push_back(name);
         }
         stage_files(h, "stage/many", names, tiny);
         h.zip("data/A.ZIP", "stage/many", names);
       },
       [](HostileReal& h, const RunResult& r) {
         EXPECT_EQ(r.exit_code, 0);
         EXPECT_EQ(h.log(), h.expected_log({"Unable to unpack: " + h.arg_dos("data") +
                                            "\\A.ZIP: T010.ZIP  (Errorlevel: 4)"},
                                           1, 1, false));
         Lines tree = h.trees().at(0);
         EXPECT_EQ(std::count_if(tree.begin(), tree.end(), [](const std::string& l) { return l.ends_with(".ZIP"); }),
                   190);
         EXPECT_EQ(tree.size(), 200u) << "ten unpacked, each into one file";
       }},
      // A nest whose levels multiply: four K.ZIP of four Z.ZIP of 600 KiB of zeros each,
      // 9.4 MiB unpacked from a few KiB; maxworkmb=1 ends it at the third Z.ZIP.
      {"MultiplyingNestEndsAtMaxworkmb",
       [](HostileReal& h) {
         h.kelpo_keys_ = "maxworkmb=1\n";
         stage_files(h, "stage/z", {"zeros.bin"}, std::string(600 << 10, '\0'));
         h.zip("stage/Z.ZIP", "stage/z", {"zeros.bin"});
         std::string z = read_file(h.sb_.host("stage/Z.ZIP"));
         for (const char* e : {"e0", "e1", "e2", "e3"}) stage_files(h, std::string("stage/k/") + e, {"Z.ZIP"}, z);
         h.zip("stage/K.ZIP", "stage/k", {"e0/Z.ZIP", "e1/Z.ZIP", "e2/Z.ZIP", "e3/Z.ZIP"});
         std::string k = read_file(h.sb_.host("stage/K.ZIP"));
         for (const char* d : {"d0", "d1", "d2", "d3"}) stage_files(h, std::string("stage/a/") + d, {"K.ZIP"}, k);
         h.zip("data/A.ZIP", "stage/a", {"d0/K.ZIP", "d1/K.ZIP", "d2/K.ZIP", "d3/K.ZIP"});
       },
       [](HostileReal& h, const RunResult& r) {
         EXPECT_EQ(r.exit_code, 0);
         EXPECT_EQ(h.log(), h.expected_log({"Unable to unpack: " + h.arg_dos("data") +
                                            "\\A.ZIP: Z.ZIP  (Errorlevel: 4)"},
                                           1, 1, false));
         Lines tree = h.trees().at(0);
         EXPECT_EQ(std::count(tree.begin(), tree.end(), "f d0/e0/zeros.bin"), 1);
         EXPECT_EQ(std::count(tree.begin(), tree.end(), "f d0/e1/zeros.bin"), 1);
         EXPECT_EQ(std::count(tree.begin(), tree.end(), "f d0/e2/Z.ZIP"), 1) << "the first one left";
         EXPECT_EQ(std::count(tree.begin(), tree.end(), "f d1/K.ZIP"), 1);
       }},
  };
}

INSTANTIATE_TEST_SUITE_P(Verdicts, HostileReal, testing::ValuesIn(verdict_rows()), row_name);

// ---- the disk's budgets -------------------------------------------------------------------

// A.ZIP of six nested zips B0.ZIP to B5.ZIP, each of `count` empty directories (or 1-byte
// files) in a folder of its own, made by zip from a staging folder.
void stage_bomb(HostileReal& h, bool files, int count) {
  Lines nested;
  h.sb_.mkdir("stage/a");
  for (int n = 0; n < 6; ++n) {
    std::string folder = "stage/b" + std::to_string(n);
    std::string top = "n" + std::to_string(n);
    h.sb_.mkdir(folder + "/" + top);
    for (int k = 0; k < count; ++k) {
      std::string rel = folder + "/" + top + "/e" + std::to_string(k);
      if (files) h.put(rel, "x"); else h.sb_.mkdir(rel);
    }
    std::string zip = "B" + std::to_string(n) + ".ZIP";
    ASSERT_EQ(run_tool(h.sb_.host(folder), {"zip", "-q", "-r", "-X", h.sb_.host("stage/a/" + zip), top}), 0);
    nested.push_back(zip);
  }
  h.zip("data/A.ZIP", "stage/a", nested);
}

// A scaled-down million: A.ZIP of `outer` stored zips, each of `inner` stored zips of one
// 1-byte file, every name its own.
void stage_million(HostileReal& h, int outer, int inner) {
  Lines middles;
  h.sb_.mkdir("stage/a");
  for (int i = 0; i < outer; ++i) {
    std::string folder = "stage/m" + std::to_string(i);
    Lines zips;
    for (int j = 0; j < inner; ++j) {
      std::string id = std::to_string(i) + "_" + std::to_string(j);
      h.put(folder + "/f" + id + ".txt", "x");
      std::string zip = "Z" + id + ".ZIP";
      ASSERT_EQ(run_tool(h.sb_.host(folder), {"zip", "-q", "-0", "-X", "-m", zip, "f" + id + ".txt"}), 0);
      zips.push_back(zip);
    }
    std::string middle = "M" + std::to_string(i) + ".ZIP";
    std::vector<std::string> args{"zip", "-q", "-0", "-X", h.sb_.host("stage/a/" + middle)};
    args.insert(args.end(), zips.begin(), zips.end());
    ASSERT_EQ(run_tool(h.sb_.host(folder), args), 0);
    middles.push_back(middle);
  }
  h.zip("data/A.ZIP", "stage/a", middles);
}

// The budgets count what the disk pays, on a work file system of the row's own: a
// directory or a 1-byte file costs a block and an inode, however few bytes it holds.
// Each run ends with the budget's line (or kelpo-unpack's limit) naming A.ZIP, never with
// a full disk, with the scanner run over what was unpacked and the free space kept.
std::vector<Row> disk_budget_rows() {
  // maxfiles ends the bomb: B0 to B2 are unpacked (three times 401 entries), and the
  // count passes 1,000 before B3.
  auto ends_at_b3 = [](HostileReal& h, const RunResult& r) {
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(h.log(), h.expected_log({"Unable to unpack: " + h.arg_dos("data") +
                                       "\\A.ZIP: B3.ZIP  (Errorlevel: 4)"},
                                      1, 1, false));
    Lines tree = h.trees().at(0);
    EXPECT_EQ(std::count(tree.begin(), tree.end(), "d n2"), 1) << "B2 unpacked";
    EXPECT_EQ(std::count(tree.begin(), tree.end(), "d n3"), 0) << "B3 left";
    EXPECT_EQ(std::count(tree.begin(), tree.end(), "f B3.ZIP"), 1);
    auto [bytes, inodes] = h.free_at_scan();
    EXPECT_GE(bytes, 4u << 20);
    EXPECT_GE(inodes, 2000u);
  };
  return {
      {"DirectoryBombEndsAtMaxfiles",
       [](HostileReal& h) {
         h.small_work_fs(32 << 20, 4000);
         h.kelpo_keys_ = "maxfiles=1000\n";
         stage_bomb(h, false, 400);
       },
       ends_at_b3},
      {"TinyFileBombEndsAtMaxfiles",
       [](HostileReal& h) {
         h.small_work_fs(32 << 20, 4000);
         h.kelpo_keys_ = "maxfiles=1000\n";
         stage_bomb(h, true, 400);
       },
       ends_at_b3},
      // 1-byte files at a block each spend maxworkmb long before their bytes would: after
      // B0 and B1 (400 blocks of 4 KiB each, 3.1 MiB in all) B2 is unpacked, and then the
      // count passes 4 MiB (1,200 bytes of content).
      {"TinyFileBombEndsAtMaxworkmb",
       [](HostileReal& h) {
         h.small_work_fs(32 << 20, 4000);
         h.kelpo_keys_ = "maxworkmb=4\n";
         stage_bomb(h, true, 400);
       },
       [](HostileReal& h, const RunResult& r) {
         EXPECT_EQ(r.exit_code, 0);
         EXPECT_EQ(h.log(), h.expected_log({"Unable to unpack: " + h.arg_dos("data") +
                                            "\\A.ZIP: B3.ZIP  (Errorlevel: 4)"},
                                           1, 1, false));
         auto [bytes, inodes] = h.free_at_scan();
         EXPECT_GE(bytes, 24u << 20);
       }},
      // At the default budgets on a file system of 1,000 inodes: kelpo-unpack keeps 5 % of
      // them free, so B2 to B5 end at its limit, taken back whole, and nothing meets a full
      // disk.
      {"DirectoryBombKeepsFreeInodes",
       [](HostileReal& h) {
         h.small_work_fs(32 << 20, 1000);
         stage_bomb(h, false, 400);
       },
       [](HostileReal& h, const RunResult& r) {
         EXPECT_EQ(r.exit_code, 0);
         Lines events;
         for (const char* b : {"B2.ZIP", "B3.ZIP", "B4.ZIP", "B5.ZIP"}) {
           events.push_back("Unable to unpack: " + h.arg_dos("data") + "\\A.ZIP: " + b +
                            "  (Errorlevel: 4)");
           events.push_back(reason("limit reached: DEST would keep less than 50 free inodes (--min-free)"));
         }
         EXPECT_EQ(h.log(), h.expected_log(events, 1, 1, false));
         auto [bytes, inodes] = h.free_at_scan();
         EXPECT_GE(inodes, 50u);
         EXPECT_GE(bytes, 4u << 20);
       }},
      // The work file system bounds the budgets too: on 8.5 MiB, B0 to B4 (1.6 MiB of blocks
      // each) leave less than its reserve of a tenth free, and B5 is left with maxworkmb's
      // line, before kelpo-unpack would meet its own floor.
      {"WorkFileSystemReserveEndsTheNest",
       [](HostileReal& h) {
         h.small_work_fs(17 << 19, 4000);
         stage_bomb(h, true, 400);
       },
       [](HostileReal& h, const RunResult& r) {
         EXPECT_EQ(r.exit_code, 0);
         EXPECT_EQ(h.log(), h.expected_log({"Unable to unpack: " + h.arg_dos("data") +
                                            "\\A.ZIP: B5.ZIP  (Errorlevel: 4)"},
                                           1, 1, false));
         auto [bytes, inodes] = h.free_at_scan();
         EXPECT_GE(bytes, 400u << 10) << "kelpo-unpack's floor was never reached";
       }},
      // The million scaled down: 8 zips of 25 zips of a 1-byte file, maxfiles=100. Four
      // middle zips make 100 nested zips; with the four left and their 1-byte files the
      // count passes 100 at the first inner zip.
      {"TinyNestedArchivesEndAtMaxfiles",
       [](HostileReal& h) {
         h.small_work_fs(32 << 20, 4000);
         h.kelpo_keys_ = "maxfiles=100\n";
         stage_million(h, 8, 25);
       },
       [](HostileReal& h, const RunResult& r) {
         EXPECT_EQ(r.exit_code, 0);
         std::string l = h.log();
         size_t at = l.find("Unable to unpack: " + h.arg_dos("data") + "\\A.ZIP: ");
         EXPECT_NE(at, std::string::npos) << l;
         EXPECT_EQ(l.find("Unable to unpack", at + 1), std::string::npos) << "one budget line: " << l;
         EXPECT_NE(l.find("(Errorlevel: 4)"), std::string::npos) << l;
         Lines tree = h.trees().at(0);
         EXPECT_LE(tree.size(), 140u) << "what the scanner saw stays near maxfiles";
         auto [bytes, inodes] = h.free_at_scan();
         EXPECT_GE(inodes, 3800u);
       }},
  };
}

INSTANTIATE_TEST_SUITE_P(DiskBudgets, HostileReal, testing::ValuesIn(disk_budget_rows()), row_name);

// ---- the real scanner -----------------------------------------------------------------------

std::vector<Row> clamav_rows() {
  std::string eicar = clamav::test_virus_text();
  return {
      // Every finding is named on a line of its own below its alert and in an alert object,
      // however hostile the name: line breaks, quotes, control bytes and bytes that are not
      // UTF-8 in member names and in the archive's own name.
      {"ClamavHostileMemberNames",
       [eicar](HostileReal& h) {
         h.use_clamav();
         h.use_report();
         h.put("data/A.TAR", tar({file("ctl\x01%s%n\xff.com", eicar), file("clean.txt", "clean"),
                                  file("line\nbreak \"q\".com", eicar)}));
         h.put("data/B.TAR", tar({file("../../e.com", eicar)}));
         h.put("data/C.TAR", tar({file("clean.txt", "clean")}));
         h.put("data/D\"\x1b\xfe\n.TAR", tar({file("e.com", eicar)}));
       },
       [](HostileReal& h, const RunResult& r) {
         EXPECT_EQ(r.exit_code, 0);
         EXPECT_EQ(h.log(), h.expected_log({h.alert("A.TAR"),
                                            finding("ctl\uf001%s%n\xff.com"),
                                            finding("line\uf00abreak \"q\".com"),
                                            h.alert("B.TAR"), finding("e.com"),
                                            h.alert(shown("D\"\x1b\xfe\n.TAR")), finding("e.com")},
                                           4, 4, true));
         std::string d = h.sb_.host("data") + "/D\\\"\\u001b\\udcfe\\n.TAR";
         EXPECT_EQ(h.report_objects("report.jsonl"),
                   (Lines{h.run_start(),
                          h.event("archive_found", "data/A.TAR"),
                          h.event("archive_unpacked", "data/A.TAR"),
                          h.alert_object("data/A.TAR", q("ctl\\u0001%s%n\\udcff.com")),
                          h.alert_object("data/A.TAR", q("line\\nbreak \\\"q\\\".com")),
                          h.event("archive_found", "data/B.TAR"),
                          h.event("archive_unpacked", "data/B.TAR"),
                          h.alert_object("data/B.TAR", q("e.com")),
                          h.event("archive_found", "data/C.TAR"),
                          h.event("archive_unpacked", "data/C.TAR"),
                          object({{"event", q("archive_found")}, {"archive", q(d)}}),
                          object({{"event", q("archive_unpacked")}, {"archive", q(d)}}),
                          object({{"event", q("alert")}, {"archive", q(d)}, {"member", q("e.com")},
                                  {"signature", q(eicar_signature)}}),
                          h.run_end(4, 4, 0, "viruses")}));
       },
       true},
      // Two infected members at two depths: one finding line and one alert object each.
      {"ClamavFindingsAtTwoDepths",
       [eicar](HostileReal& h) {
         h.use_clamav();
         h.use_report();
         std::string inner = tar({file("sub/deep.com", eicar), file("clean.txt", "clean")});
         h.put("data/A.TAR", tar({file("top.com", eicar), file("lvl/IN.TAR", inner)}));
       },
       [](HostileReal& h, const RunResult& r) {
         EXPECT_EQ(r.exit_code, 0);
         EXPECT_EQ(h.log(), h.expected_log({h.alert("A.TAR"), finding("lvl\\sub\\deep.com"),
                                            finding("top.com")},
                                           1, 1, true));
         EXPECT_EQ(h.report_objects("report.jsonl"),
                   (Lines{h.run_start(), h.event("archive_found", "data/A.TAR"),
                          h.event("archive_unpacked", "data/A.TAR"),
                          h.alert_object("data/A.TAR", q("lvl/sub/deep.com")),
                          h.alert_object("data/A.TAR", q("top.com")),
                          h.run_end(1, 1, 0, "viruses")}));
         // README's query of the infected archives: one line per alert.
         ASSERT_EQ(run_tool(h.sb_.root(),
                            {"jq", "-r", R"(select(.event == "alert") | .archive)",
                             h.sb_.host("report.jsonl")},
                            h.sb_.host("jq.out")),
                   0);
         EXPECT_EQ(h.lines("jq.out"), Lines(2, h.sb_.host("data/A.TAR")));
       },
       true},
      // kelpo-unpack's reason follows its "Unable to unpack" line, and goes into the object
      // with the errorlevel's meaning; a spent budget has the line alone (KELPO's own).
      {"ClamavReasonsBesideErrorlevels",
       [](HostileReal& h) {
         h.use_clamav();
         h.use_report();
         h.kelpo_keys_ += "maxnested=1\n";
         h.packers_[1].parms = "--max-bytes 10000 -x";
         h.put("data/D.TAR", tar({file("big.txt", std::string(20000, 'b'))}));
         h.put("data/E.TAR", tar({file("N1.TAR", tar({file("N2.TAR", tar({file("n.txt", "clean")}))}))}));
       },
       [](HostileReal& h, const RunResult& r) {
         EXPECT_EQ(r.exit_code, 0);
         std::string why = "limit reached: more than 10000 bytes of disk blocks to write (--max-bytes)";
         EXPECT_EQ(h.log(), h.expected_log({h.unable("D.TAR", 4), reason(why),
                                            "Unable to unpack: " + h.arg_dos("data") +
                                                "\\E.TAR: N2.TAR  (Errorlevel: 4)"},
                                           2, 1, false));
         EXPECT_EQ(h.report_objects("report.jsonl"),
                   (Lines{h.run_start("1"), h.event("archive_found", "data/D.TAR"),
                          object({{"event", q("unable_to_unpack")},
                                  {"archive", q(h.sb_.host("data/D.TAR"))}, {"errorlevel", "4"},
                                  {"meaning", q("limit")}, {"reason", q(why)}}),
                          h.event("archive_found", "data/E.TAR"),
                          h.event("archive_unpacked", "data/E.TAR"),
                          object({{"event", q("budget_spent")},
                                  {"archive", q(h.sb_.host("data/E.TAR"))}, {"nested", q("N2.TAR")},
                                  {"budget", q("maxnested")}}),
                          h.run_end(2, 1, 1, "clean")}));
       },
       true},
      {"ClamavSameNameChain",
       [eicar](HostileReal& h) {
         h.use_clamav();
         std::string inner = tar({file("e.com", eicar)});
         for (int i = 0; i < 10; ++i) inner = tar({file("SELF.TAR", inner)});
         h.put("data/SELF.TAR", inner);
       },
       [](HostileReal& h, const RunResult& r) {
         EXPECT_EQ(r.exit_code, 0);
         EXPECT_EQ(h.log(), h.expected_log({h.alert("SELF.TAR"), finding("e.com")}, 1, 1, true));
       },
       true},
      {"ClamavNestedBombBesideVirus",
       [eicar](HostileReal& h) {
         h.use_clamav();
         h.zip_bomb("stage/BOMB.ZIP");
         h.put("data/A.TAR", tar({file("BOMB.ZIP", read_file(h.sb_.host("stage/BOMB.ZIP"))),
                                  file("e.com", eicar)}));
       },
       [](HostileReal& h, const RunResult& r) {
         EXPECT_EQ(r.exit_code, 0);
         EXPECT_EQ(h.log(), h.expected_log({"Unable to unpack: " + h.arg_dos("data") +
                                                "\\A.TAR: BOMB.ZIP  (Errorlevel: 4)",
                                            ratio_reason(h.sb_, "stage/BOMB.ZIP"), h.alert("A.TAR"),
                                            finding("e.com")},
                                           1, 1, true));
       },
       true},
      // A zip that kelpo-unpack refuses (over a limit: two entries where one is allowed) is
      // still read by ClamAV, which reads zips itself: the copy in the work directory is
      // scanned under the archive's name. The archive counts as found, not scanned.
      {"ClamavReadsTheArchiveItsUnpackerRefused",
       [eicar](HostileReal& h) {
         h.use_clamav();
         h.packers_ = {{h.unpacker_, "-x --max-entries 1", ".ZIP"}};
         stage_files(h, "stage/z", {"e.com"}, eicar);
         h.put("stage/z/clean.txt", "clean");
         h.zip("data/A.ZIP", "stage/z", {"e.com", "clean.txt"});
         h.zip("data/B.ZIP", "stage/z", {"clean.txt"});
       },
       [](HostileReal& h, const RunResult& r) {
         EXPECT_EQ(r.exit_code, 0);
         // ClamAV names the copy itself, under the archive's name.
         EXPECT_EQ(h.log(), h.expected_log({h.unable("A.ZIP", 4),
                                            reason("limit reached: more than 1 entries (--max-entries)"),
                                            h.alert("A.ZIP"), finding("A.ZIP")},
                                           2, 1, true));
       },
       true},
  };
}

INSTANTIATE_TEST_SUITE_P(Clamav, HostileReal, testing::ValuesIn(clamav_rows()), row_name);

}  // namespace
}  // namespace kelpo::test
