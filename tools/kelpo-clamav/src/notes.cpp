#include "notes.h"

#include <string_view>

#include "core/companion_note.h"
#include "report.h"

namespace kelpo::clamav {

namespace {

// The process's one channel, as standard output is its one screen.
int notes_fd = -1;

}  // namespace

void take_notes_channel() { notes_fd = core::take_note_fd(); }

void note_findings(const std::vector<std::string>& found_lines) {
  if (notes_fd < 0) return;
  for (const std::string& line : found_lines) {
    if (!is_found_line(line)) continue;
    // The path may hold ": " itself; a signature name never does.
    std::string_view text(line);
    text.remove_suffix(std::string_view(" FOUND").size());
    size_t cut = text.rfind(": ");
    core::write_note(notes_fd, core::note_record(core::note_found,
                                                 {text.substr(0, cut), text.substr(cut + 2)}));
  }
}

}  // namespace kelpo::clamav
