// DOS text files. Reading drops every CR byte and ends the file at a Control-Z byte;
// writing turns each LF into CR LF.
#pragma once

#include <string>
#include <string_view>

namespace kelpo::platform {

struct TextFile;  // an open text stream

// Opens a DOS path with mode "r" (read), "w" (create or empty, then write) or "a" (append,
// create when missing). Returns nullptr when the file cannot be opened, and for a directory.
TextFile* text_open(std::string_view path, std::string_view mode);

// Flushes and closes; a null stream is ignored. Returns 0, or -1 when a read or a write
// failed.
int text_close(TextFile* file);

// The next byte (0 to 255), or -1 at the end of the file (or at Control-Z).
int text_getc(TextFile* file);

// Reads a piece of at most `max_chars` characters into `out`, stopping after a line feed.
// Returns false when the end of the file comes before any character.
bool text_gets(TextFile* file, std::string& out, size_t max_chars);

// Writes the text as it stands, each LF as CR LF. Returns 0, or -1 on a write failure.
int text_write(TextFile* file, std::string_view text);

// Has every later text_write that holds a line feed reach the file before it returns: a
// log written so keeps every line written so far when the run is killed. One write per
// such call, where the buffer would hold 64 KiB of lines unwritten.
void text_flush_lines(TextFile* file);

// Flushes and closes every text file still open; terminate() calls it.
void text_close_all();

}  // namespace kelpo::platform
