// Archive extensions. A name's extension is the text of its last path component from its
// last dot to its end: none for a name without a dot, nor for "." and "..". Extensions are
// compared whole, letters a to z without regard to case, so a.zipx is no .ZIP archive.
#pragma once

#include <string>
#include <string_view>

#include "core/run_state.h"

namespace kelpo::core {

// The extension of a DOS path's last component (either separator), with its dot, or an
// empty text when it has none.
std::string extension_of(std::string_view path);

// True when the path has an extension and it equals `extension` without regard to case.
bool has_extension(std::string_view path, std::string_view extension);

// The first configured slot, in slot order, whose extension the name has; packer_count
// when there is none. The single-archive mode and the nested archives of the work
// directory both pick their unpacker this way, so the first matching slot always wins.
int slot_for(const RunState& rs, std::string_view name);

}  // namespace kelpo::core
