// Archive extensions. A name's extension is the text of its last path component from its
// last dot to its end: none for a name without a dot, nor for "." and "..". Extensions are
// compared whole, letters a to z without regard to case, so a.zipx is no .ZIP archive.
// A configured extension with inner dots (.tar.gz) is the whole tail of the last component,
// so a.tar.gz has it and a.targz has not; a.tar.gz still has .gz.
#pragma once

#include <string>
#include <string_view>

#include "core/settings.h"

namespace kelpo::core {

// The extension of a DOS path's last component (either separator), with its dot, or an
// empty text when it has none.
std::string extension_of(std::string_view path);

// True when the path's last component ends with `extension`, which begins with its dot,
// without regard to case.
bool has_extension(std::string_view path, std::string_view extension);

// True when the path has one of the slot's extensions.
bool slot_handles(const PackerSlot& slot, std::string_view path);

// The first configured slot, in slot order, whose extension list the name matches;
// packer_count when there is none. The single-archive mode and the nested archives of the
// work directory both pick their unpacker this way, so the first matching slot always wins.
int slot_for(const Settings& settings, std::string_view name);

}  // namespace kelpo::core
