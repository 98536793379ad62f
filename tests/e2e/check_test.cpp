// kelpo /check end to end: what it shows of a kelpo.ini, its exit code, and that it starts
// nothing, makes nothing and writes no log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/sandbox.h"

namespace kelpo::test {
namespace {

class CheckTest : public testing::Test {
 protected:
  CheckTest() {
    scanner_ = sb_.install_fake("bin/skorva", "record " + sb_.host("scan.rec") + "\n");
    unpacker_ = sb_.install_fake("bin/unz", "record " + sb_.host("unz.rec") + "\n");
  }

  // The screen after the banner line.
  std::string report(const RunResult& r) const { return r.out.substr(r.out.find('\n') + 1); }

  void expect_nothing_done() const {
    EXPECT_FALSE(exists(sb_.host("kelpo/kelpo.log")));
    EXPECT_FALSE(exists(sb_.host("work")));
    EXPECT_FALSE(exists(sb_.host("scan.rec"))) << "the scanner was started";
    EXPECT_FALSE(exists(sb_.host("unz.rec"))) << "an unpacker was started";
  }

  Sandbox sb_;
  std::string scanner_, unpacker_;
};

TEST_F(CheckTest, SoundIniShowsWhatWasReadAndExitsZero) {
  sb_.write_ini("[KELPO]\nscanner=" + scanner_ + "\ntmpdir=" + sb_.host("work") +
                "\nmemscan=0\nappend=1\nmaxworkmb=64\nverdictexit=1\nreport=" + sb_.host("report.jsonl") +
                "\n\n[Packer1]\npacker=" + unpacker_ +
                "\nparms=-x --max-bytes 2G\nextension=.zip .JAR\n\n[Packer2]\npacker=" + unpacker_ +
                "\nparms=-y\nextension=.tar.gz\n\n");
  RunResult r = sb_.run({"/CHECK", sb_.dos("data")});

  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(report(r), "Settings read from " + sb_.dos("kelpo") + "\\kelpo.ini:\n\n"
                       "[KELPO]\n"
                       "  scanner = " + scanner_ + "  (found)\n"
                       "  tmpdir = " + sb_.dos("work") + "\n"
                       "  memscan = 0\n"
                       "  append = 1\n"
                       "  maxnested = 4096\n"
                       "  maxworkmb = 64\n"
                       "  verdictexit = 1\n"
                       "  report = " + sb_.host("report.jsonl") + "\n"
                       "[Packer1]\n"
                       "  packer = " + unpacker_ + "  (found)\n"
                       "  parms = \"-x\" \"--max-bytes\" \"2G\"\n"
                       "  extension = .zip .JAR\n"
                       "[Packer2]\n"
                       "  packer = " + unpacker_ + "  (found)\n"
                       "  parms = \"-y\"\n"
                       "  extension = .tar.gz\n"
                       "\nNo warnings.\n");
  expect_nothing_done();
  EXPECT_FALSE(exists(sb_.host("report.jsonl"))) << "the report is written by runs only";
}

// One kelpo.ini with every mistake that a run passes over in silence; each is listed.
TEST_F(CheckTest, EveryMistakeIsListedAndExitsTen) {
  sb_.mkdir("bin/unpackdir");
  sb_.write_ini("[KELPO]\nscanner=" + scanner_ + " \ntmpdir=" + sb_.dos("work") + "\n\nmemscan=0\n"
                " [Packer1]\n[Packer1]\npacker=" + sb_.dos("bin/unpackdir") +
                "\nparms=-x  -y\nextension=zip .gz\n\n[Packer2]\npacker=" + sb_.dos("bin/none") +
                "\nparms=-x\nextension=.tar.gz\n\n[Packer3]\npacker=" + unpacker_ +
                "\nparms=-x\nextension=.7z");
  RunResult r = sb_.run({"/check"});

  EXPECT_EQ(r.exit_code, 10) << r.out;
  std::string out = report(r);
  for (const std::string& warning :
       {"  scanner " + scanner_ + "  is not found: a run ends with exit code 1\n",
        "  [Packer1] packer " + sb_.dos("bin/unpackdir") + " is a directory, no program: a run ends with exit code 2\n",
        "  [Packer2] packer " + sb_.dos("bin/none") + " is not found: a run ends with exit code 2\n",
        std::string("  [Packer1] parms holds an empty parameter"),
        std::string("  [Packer1] extension \"zip\" has no full stop: no name matches it\n"),
        std::string("  [Packer2] extension .tar.gz is never used: [Packer1] takes every such name first (.gz)\n"),
        std::string("  line 2: the value ends in a blank, which belongs to the value\n"),
        std::string("  line 5 is not read: the empty line above it ended section [KELPO]\n"),
        std::string("  line 6 \" [Packer1]\" is no section header"),
        std::string("  the last line \"extension=.7z\" has no line feed after it: it is not read\n"),
        // The key line that is not read leaves the slot the default extension "not".
        std::string("  [Packer3] extension \"not\" has no full stop: no name matches it\n"),
        std::string("\n11 warning(s).\n")})
    EXPECT_NE(out.find(warning), std::string::npos) << warning << "\n" << out;
  EXPECT_NE(out.find("  packer = " + sb_.dos("bin/unpackdir") + "  (a directory)\n"), std::string::npos);
  EXPECT_NE(out.find("  parms = \"-x\" \"\" \"-y\"\n"), std::string::npos) << "parms as split";
  EXPECT_NE(out.find("  memscan = 1\n"), std::string::npos) << "memscan after the empty line is not read";
  expect_nothing_done();
}

TEST_F(CheckTest, WhatARunWouldRefuse) {
  struct Case {
    const char* name;
    std::string ini;  // written without kelpo.ini when empty
    std::string warning;
    int run_code;  // what a run on the same kelpo.ini ends with, as the warning says
  };
  for (const Case& c :
       {Case{"no_ini", "", "  " + sb_.dos("kelpo") + "\\kelpo.ini cannot be read: a run ends with exit code 1\n", 1},
        Case{"no_scanner", "[KELPO]\ntmpdir=C:\\TMP\\K\n\n[Packer1]\npacker=" + unpacker_ + "\nextension=.zip\n\n",
             "  [KELPO] has no scanner= line: a run ends with exit code 1\n", 1},
        Case{"no_tmpdir", "[KELPO]\nscanner=" + scanner_ + "\n\n[Packer1]\npacker=" + unpacker_ + "\nextension=.zip\n\n",
             "  [KELPO] has no tmpdir= line (or its value begins with $): a run ends with exit code 10\n", 10},
        Case{"other_drive", "[KELPO]\nscanner=" + scanner_ + "\ntmpdir=D:\\TMP\n\n[Packer1]\npacker=" + unpacker_ + "\nextension=.zip\n\n",
             "  tmpdir D:\\TMP names no drive (C: is the only one): a run ends with exit code 8\n", 8},
        Case{"no_subdirectory", "[KELPO]\nscanner=" + scanner_ + "\ntmpdir=C:\\\n\n[Packer1]\npacker=" + unpacker_ + "\nextension=.zip\n\n",
             "  tmpdir C:\\ names no subdirectory: a run ends with exit code 9\n", 9},
        Case{"no_packer", "[KELPO]\nscanner=" + scanner_ + "\ntmpdir=C:\\TMP\\K\n\n",
             "  [Packer1] has no packer= line: a run ends with exit code 10\n", 10}}) {
    if (c.ini.empty())
      ::unlink(sb_.host("kelpo/kelpo.ini").c_str());
    else
      sb_.write_ini(c.ini);
    RunResult r = sb_.run({"/check"});
    EXPECT_EQ(r.exit_code, 10) << c.name;
    EXPECT_NE(report(r).find(c.warning), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_NE(report(r).find("\n1 warning(s).\n"), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_EQ(sb_.run({sb_.dos("kelpo")}).exit_code, c.run_code) << c.name;
  }
  expect_nothing_done();
}

}  // namespace
}  // namespace kelpo::test
