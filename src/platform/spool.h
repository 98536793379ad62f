// A spool: text kept on disk instead of in memory, in a file of the host's temporary
// directory that no name reaches (O_TMPFILE), so nothing is left of it however the program
// ends. The run's log lines are kept in one for their display, which must not grow the
// program's memory with every archive of a long run.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace kelpo::platform {

struct Spool;

// Opens an empty spool in TMPDIR (when it names a directory) or /tmp; nullptr when the host
// gives none.
Spool* spool_open();

// Adds the text at the end. False when it could not be kept whole: the spool then keeps
// what it held before and takes no more text.
bool spool_append(Spool* spool, std::string_view text);

// Writes everything the spool holds to the console, in pieces. False when a read failed
// before the end.
bool spool_show(Spool* spool);

// Closes the spool (a null one is ignored); its file is gone.
void spool_close(Spool* spool);

struct SpoolClose {
  void operator()(Spool* spool) const { spool_close(spool); }
};
using SpoolHandle = std::unique_ptr<Spool, SpoolClose>;

}  // namespace kelpo::platform
