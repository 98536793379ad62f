// Member names turned into names inside DEST. An archive names its members as it likes
// ("../x", "/etc/x", "C:\x"); every member still has to reach DEST, so a name is rewritten,
// never refused: a member that is skipped is a member the scanner never sees.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelpo::tools::unpack {

// The components of a member name below DEST: the name ends at a NUL; "/" and "\" both
// separate; empty, "." and ".." components, a leading "/" and a leading drive ("C:") are
// dropped; each component is cut to a length every file system takes, and a path longer than
// 1024 bytes keeps its first components and its last. The result may be empty (the name was
// DEST itself).
std::vector<std::string> safe_components(std::string_view member_name);

// The n-th other name for `name` when it is taken: n = 0 is the name itself, otherwise
// "stem~n.ext", so that the extension (by which KELPO finds nested archives) stays.
std::string numbered_name(std::string_view name, unsigned n);

// A name as it may be shown on a terminal: control bytes become \xNN.
std::string printable(std::string_view name);

// The component given to a file whose name was empty after the rewriting.
extern const char* const unnamed_member;

}  // namespace kelpo::tools::unpack
