/*
 * Builds a record from an exit code's name and a failure line, and writes it to a descriptor taken
 * once at start. Building allocates a string, which a signal handler must not do, so writing takes
 * a record made beforehand.
 */
#include "system/reason_note.h"

#include "core/companion_note.h"

namespace kelpo::tools::unpack {

namespace {

// The process's one channel, as standard error is its one message stream.
int reason_fd = -1;

}  // namespace

void take_reason_channel() { reason_fd = core::take_note_fd(); }

std::string_view exit_code_name(ExitCode code) {
  switch (code) {
    case ExitCode::unpacked: return "unpacked";
    case ExitCode::not_an_archive: return "not_an_archive";
    case ExitCode::damaged: return "damaged";
    case ExitCode::encrypted: return "encrypted";
    case ExitCode::limit: return "limit";
    case ExitCode::cannot_write: return "cannot_write";
    case ExitCode::usage: return "usage";
    case ExitCode::unsupported: return "unsupported";
    case ExitCode::cannot_read: return "cannot_read";
    // A code without a case above still gets a record, under this general name.
    default: return "failed";
  }
}

std::string reason_record(ExitCode code, std::string_view line) {
  return core::note_record(core::note_reason, {exit_code_name(code), line});
}

void write_reason(std::string_view record) { core::write_note(reason_fd, record); }

void note_reason(ExitCode code, std::string_view line) { write_reason(reason_record(code, line)); }

}  // namespace kelpo::tools::unpack
