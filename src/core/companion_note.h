// The notes channel between KELPO and its companions (kelpo-clamav, kelpo-unpack).
//
// KELPO opens an anonymous file for each child it starts and names its descriptor in the
// child's environment (note_fd_variable). A companion that finds the variable appends
// records to it: what it found, why it failed. KELPO reads the file once the child has
// ended. A child that does not know the variable writes nothing, and KELPO goes on as
// without the channel; the child's own output is untouched.
//
// A record is its kind and a fixed number of fields, each ended by a NUL byte, so that a
// field may hold any other byte (a member name with a line break stays whole). A record
// goes to the file in one write. This header is all both sides share: KELPO reads with
// read_notes, a companion writes with take_note_fd and write_note.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/child.h"

namespace kelpo::core {

// The variable is set by the platform's child runner (platform/child.h).
using platform::note_fd_variable;

// "found", path relative to the scanned directory, signature name: one per infected file.
inline constexpr std::string_view note_found = "found";
// "reason", the exit code's name, the failure line: why the unpacker did not unpack.
inline constexpr std::string_view note_reason = "reason";

struct Finding {
  std::string member;     // host path relative to the work directory, bytes as they are
  std::string signature;
};

// What one child noted.
struct ChildNotes {
  std::vector<Finding> findings;
  std::string meaning;  // the name of the unpacker's exit code; empty without a reason
  std::string reason;   // the unpacker's failure line
  bool has_reason = false;
};

inline size_t note_fields(std::string_view kind) {
  if (kind == note_found || kind == note_reason) return 2;
  return 0;
}

// The records of the bytes a child wrote, in order. A record of a kind this side does not
// know ends the reading (its field count is unknown), and so does a record cut short.
inline ChildNotes read_notes(std::string_view bytes) {
  ChildNotes notes;
  auto next_field = [&bytes](std::string& out) {
    size_t end = bytes.find('\0');
    if (end == std::string_view::npos) return false;
    out.assign(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
    return true;
  };
  std::string kind;
  while (next_field(kind)) {
    size_t count = note_fields(kind);
    if (count == 0) break;
    std::string first, second;
    if (!next_field(first) || !next_field(second)) break;
    if (kind == note_found) {
      notes.findings.push_back({std::move(first), std::move(second)});
    } else if (!notes.has_reason) {
      notes.has_reason = true;
      notes.meaning = std::move(first);
      notes.reason = std::move(second);
    }
  }
  return notes;
}

// A record in the channel's form. A NUL inside a field would end it early: such a field is
// cut there.
inline std::string note_record(std::string_view kind, std::initializer_list<std::string_view> fields) {
  std::string out(kind);
  out += '\0';
  for (std::string_view field : fields) {
    out += field.substr(0, field.find('\0'));
    out += '\0';
  }
  return out;
}

// In a companion, at its start: the channel's descriptor, or -1 when KELPO gave none. The
// variable goes from the environment and the descriptor is closed at exec, so that the
// programs the companion starts (ClamAV, 7z) neither see nor inherit it.
inline int take_note_fd() {
  const char* text = ::getenv(note_fd_variable);
  if (!text) return -1;
  std::string value = text;
  ::unsetenv(note_fd_variable);
  int fd = 0;
  for (char c : value) {
    if (c < '0' || c > '9' || fd > 100000) return -1;
    fd = fd * 10 + (c - '0');
  }
  // Never one of the standard three: those are the companion's own output.
  if (value.empty() || fd <= 2) return -1;
  int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0) return -1;
  ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  return fd;
}

// One record in one write (async-signal-safe when `record` is made beforehand); false
// when it could not be written whole.
inline bool write_note(int fd, std::string_view record) {
  if (fd < 0) return false;
  while (!record.empty()) {
    ssize_t n = ::write(fd, record.data(), record.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    record.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace kelpo::core
