#include "clamd_scan.h"

#include <time.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include "clamd_socket.h"
#include "diagnosis.h"
#include "engine_run.h"
#include "work_tree.h"

namespace kelpo::clamav {

namespace {

constexpr std::string_view msg_not_clamd = " gave an answer that is none of clamd's";

// clamd at its limits takes no request: MULTISCAN wants a thread more than a busy clamd has
// left ("Not enough threads for multiscan. Increase MaxThreads."), and a clamd whose queue of
// work is full says so (or that it could not hand the command on). Neither is a verdict on
// the tree: CONTSCAN needs no thread of its own, and a queue empties.
enum class Busy { no, threads, queue };

// What the replies of one conversation said.
struct Replies {
  EngineLines lines;
  int ok = 0;
  int errors = 0;
  bool access_denied = false;
  bool unexpected = false;
  Busy busy = Busy::no;
};

bool mentions(std::string_view reply, std::string_view words) {
  auto same = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  };
  return std::search(reply.begin(), reply.end(), words.begin(), words.end(), same) != reply.end();
}

Busy busy_reply(std::string_view reply) {
  if (mentions(reply, "Not enough threads")) return Busy::threads;
  if (mentions(reply, "queue full") || mentions(reply, "queue is full") ||
      mentions(reply, "dispatch failed"))
    return Busy::queue;
  return Busy::no;
}

// clamd writes an unreadable directory as "File path check failure: Permission denied."
// and an unreadable file as "Access denied."
bool is_access_error(std::string_view reply) {
  return reply.find("Permission denied") != std::string_view::npos ||
         reply.find("Access denied") != std::string_view::npos;
}

// clamd cannot open a path longer than the host takes, and says so of each one its walk
// meets: "PATH: File path check failure: File name too long. ERROR". The files below such a
// path are scanned through a descriptor instead (work_tree.h's long_files), so the reply
// is no failure of the scan.
bool is_path_too_long(std::string_view reply) {
  constexpr std::string_view too_long = ": File path check failure: File name too long. ERROR";
  return reply.ends_with(too_long) && reply.size() - too_long.size() > engine_path_limit;
}

void take_reply(Replies& replies, std::string_view reply, std::string_view dir) {
  if (is_found_line(reply)) {
    add_found_line(replies.lines, reply, dir);
    return;
  }
  if (is_path_too_long(reply)) return;
  if (reply.ends_with(" ERROR")) {
    ++replies.errors;
    replies.access_denied = replies.access_denied || is_access_error(reply);
    if (replies.busy == Busy::no) replies.busy = busy_reply(reply);
  } else if (reply.ends_with(": OK")) {
    ++replies.ok;
    return;
  } else {
    replies.unexpected = true;
  }
  replies.lines.other.emplace_back(reply);
}

std::string talk_failure(const ClamdTalk& talk, const std::string& socket) {
  std::string clamd = "clamd at " + socket;
  switch (talk.end) {
    case ClamdTalk::End::closed:
      return {};
    case ClamdTalk::End::cannot_connect:
      return clamd_unreachable(socket, talk.code);
    case ClamdTalk::End::timed_out:
      return clamd + " did not finish within " + std::to_string(talk.code) +
             " seconds; the scan was given up";
    case ClamdTalk::End::cut_off:
      return clamd + " closed the connection in the middle of a reply";
    case ClamdTalk::End::too_long:
      return clamd + std::string(msg_not_clamd);
    case ClamdTalk::End::send_failed:
    case ClamdTalk::End::failed:
      return "the connection to " + clamd + " failed: " + std::strerror(talk.code);
  }
  return {};
}

struct Conversation {
  ClamdTalk talk;
  Replies replies;
  int interrupted = 0;
  std::string still_busy;  // why clamd took no request before the timeout, when it was busy
};

Conversation converse(const std::string& socket, const std::string& command,
                      std::string_view data, std::string_view dir, int timeout_seconds,
                      const InterruptNote& note) {
  Conversation c;
  c.talk = clamd_talk(socket, command, data, timeout_seconds,
                      [&](std::string_view reply) { take_reply(c.replies, reply, dir); }, &note);
  c.interrupted = note.signal();
  return c;
}

// Whether clamd turned the request down for being busy, rather than answer it. A local
// connect fails with EAGAIN when the socket's queue of connections is full.
Busy busy_of(const Conversation& c) {
  if (c.interrupted != 0) return Busy::no;
  if (c.talk.end == ClamdTalk::End::cannot_connect && c.talk.code == EAGAIN) return Busy::queue;
  if (c.talk.end != ClamdTalk::End::closed || c.replies.ok > 0 || !c.replies.lines.found.empty())
    return Busy::no;
  return c.replies.busy;
}

using Clock = std::chrono::steady_clock;

// The call's timeout over all the conversations it takes (0: no limit).
class Deadline {
 public:
  explicit Deadline(int seconds)
      : seconds_(seconds), at_(Clock::now() + std::chrono::seconds(seconds)) {}
  int seconds() const { return seconds_; }
  // Whole seconds left for the next conversation, at least one; 0 for no limit.
  int seconds_left() const {
    if (seconds_ <= 0) return 0;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at_ - Clock::now());
    return std::max<int>(1, static_cast<int>((left.count() + 999) / 1000));
  }
  bool leaves(Clock::duration pause) const { return seconds_ <= 0 || Clock::now() + pause < at_; }

 private:
  int seconds_;
  Clock::time_point at_;
};

// Sleeps for the pause; a noted Control-C cuts it short (the handler does not restart it).
void pause_for(std::chrono::milliseconds pause, const InterruptNote& note) {
  timespec left{static_cast<time_t>(pause.count() / 1000),
                static_cast<long>(pause.count() % 1000) * 1000000L};
  while (note.signal() == 0 && ::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Sends the request until clamd takes it: a MULTISCAN refused for want of threads is asked
// as CONTSCAN at once, a full queue is asked again after a pause (20 ms, doubling up to a
// second) for as long as the timeout leaves. The last conversation is the answer.
Conversation ask(const std::string& socket, std::string command, std::string_view data,
                 std::string_view dir, const Deadline& deadline, const InterruptNote& note) {
  std::chrono::milliseconds pause(20);
  while (true) {
    Conversation c = converse(socket, command, data, dir, deadline.seconds_left(), note);
    // A conversation that ran out of time ran out of the call's time.
    if (c.talk.end == ClamdTalk::End::timed_out) c.talk.code = deadline.seconds();
    const Busy busy = busy_of(c);
    if (busy == Busy::no) return c;
    constexpr std::string_view multiscan = "MULTISCAN ";
    if (busy == Busy::threads && command.starts_with(multiscan)) {
      command = "CONTSCAN " + command.substr(multiscan.size());
      continue;
    }
    if (!deadline.leaves(pause)) {
      c.still_busy = "clamd at " + socket + " was too busy to take the scan within " +
                     std::to_string(deadline.seconds()) + " seconds";
      return c;
    }
    pause_for(pause, note);
    if (note.signal() != 0) {
      c.interrupted = note.signal();
      return c;
    }
    pause = std::min(pause * 2, std::chrono::milliseconds(1000));
  }
}

// The verdict of a conversation; `answered`: it gave the replies a verdict needs.
ClamdScan verdict_of(Conversation& c, const std::string& socket, bool answered) {
  ClamdScan scan;
  scan.lines = std::move(c.replies.lines);
  sort_found_lines(scan.lines);
  if (c.interrupted != 0) {
    scan.interrupted = c.interrupted;
    return scan;
  }
  scan.failure = c.still_busy.empty() ? talk_failure(c.talk, socket) : c.still_busy;
  scan.timed_out = c.talk.end == ClamdTalk::End::timed_out;
  if (!scan.failure.empty()) return scan;
  if (c.replies.unexpected) {
    scan.failure = "clamd at " + socket + std::string(msg_not_clamd);
  } else if (c.replies.access_denied) {
    scan.result = ClamdScan::Result::access_denied;
  } else if (!scan.lines.found.empty()) {
    // As clamdscan and clamscan do: a virus found is the verdict, errors beside it or not.
    scan.result = ClamdScan::Result::virus;
  } else if (c.replies.errors > 0) {
    scan.failure = "clamd at " + socket + " reported an error";
  } else if (!answered) {
    scan.failure = "clamd at " + socket + " closed the connection without an answer";
  } else {
    scan.result = ClamdScan::Result::clean;
  }
  return scan;
}

bool any_reply(const Replies& replies) {
  return replies.ok > 0 || replies.errors > 0 || replies.unexpected || !replies.lines.found.empty();
}

}  // namespace

ClamdScan clamd_scan_dir(const DirectClamd& clamd, const std::string& dir,
                         const std::string& base, int timeout_seconds) {
  InterruptNote note;
  Deadline deadline(timeout_seconds);
  Conversation c = ask(clamd.socket, (clamd.multiscan ? "MULTISCAN " : "CONTSCAN ") + dir, {},
                       base, deadline, note);
  // MULTISCAN answers nothing at all for a tree without files, where CONTSCAN answers OK
  // for the directory; so a silent MULTISCAN is asked again as CONTSCAN, which always
  // answers, rather than be taken as clean.
  if (clamd.multiscan && c.interrupted == 0 && c.talk.end == ClamdTalk::End::closed &&
      !any_reply(c.replies))
    c = ask(clamd.socket, "CONTSCAN " + dir, {}, base, deadline, note);
  return verdict_of(c, clamd.socket, any_reply(c.replies));
}

ClamdScan clamd_check(const std::string& socket, int timeout_seconds) {
  // INSTREAM data comes in chunks, each after its length in four bytes; a length of 0 ends.
  static constexpr char end_of_stream[4] = {0, 0, 0, 0};
  InterruptNote note;
  Conversation c = ask(socket, "INSTREAM", std::string_view(end_of_stream, 4), "",
                       Deadline(timeout_seconds), note);
  ClamdScan scan = verdict_of(c, socket, any_reply(c.replies));
  if (scan.result == ClamdScan::Result::virus ||
      scan.result == ClamdScan::Result::access_denied) {
    scan.result = ClamdScan::Result::no_verdict;
    scan.failure = "clamd at " + socket + " did not find an empty stream clean";
  }
  return scan;
}

ClamdScan clamd_scan_stream(const std::string& socket, std::string_view chunks,
                            int timeout_seconds) {
  InterruptNote note;
  Conversation c = ask(socket, "INSTREAM", chunks, "", Deadline(timeout_seconds), note);
  bool one_ok = c.replies.ok == 1 && c.replies.errors == 0 && !c.replies.unexpected &&
                c.replies.lines.found.empty();
  ClamdScan scan = verdict_of(c, socket, one_ok);
  if (scan.result == ClamdScan::Result::clean && !one_ok)
    scan.result = ClamdScan::Result::no_verdict;
  return scan;
}

}  // namespace kelpo::clamav
