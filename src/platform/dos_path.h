// The DOS view of the host's file system.
//
// KELPO works in DOS paths: an optional drive prefix "C:", "\" or "/" as separators, names
// compared without regard to case. Only drive C: exists, and it is the host root "/".
// Host names that hold bytes a DOS name cannot hold ("\", "*", "?", ":", control bytes
// 0x01-0x1F and 0x7F) are shown as the private-use characters U+F000 + byte in UTF-8, and
// mapped back when a path returns to the host, so that a listed name never carries path
// syntax, wildcards or line breaks into a path or a log line.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

namespace kelpo::platform {

// One host name (a single component, no "/") in its DOS form: the private-use mapping.
std::string host_name_to_dos(std::string_view host_name);

// One DOS name (a single component) back to the host bytes: the inverse mapping.
std::string dos_name_to_host(std::string_view dos_name);

// An absolute host path in DOS form: "/home/ann" gives "C:\home\ann", "/" gives "C:\".
std::string host_path_to_dos(std::string_view host_path);

// The drive a DOS path names: 2 (C:) for a path without a drive prefix, 0 for A:, and so
// on; -1 when the prefix is no letter A to Z.
int dos_path_drive(std::string_view dos_path);

// The host path a DOS path names, or nothing when it names a drive other than C:.
// Relative paths are taken from the current directory. Empty components are dropped;
// "." and ".." are resolved on the text of the path, never above the root. Each component
// is looked up without regard to case (letters a to z): an exact match wins, otherwise the
// case-insensitive match that sorts first bytewise; a component that matches nothing is
// kept as written, so a name being created is created as written. A wildcard in the last
// component is kept as it stands. The result has no trailing "/" except for the root.
std::optional<std::string> dos_to_host(std::string_view dos_path);

// The same, with the status of what the host path names (links followed) into `status`,
// or nothing there when it names nothing that can be reached.
std::optional<std::string> dos_to_host(std::string_view dos_path,
                                       std::optional<struct stat>& status);

// The errno of the last failed listing of a case-insensitive lookup since the last call, or
// 0; reading it clears it. Such a lookup gives the name as written, so that the path names
// nothing: a caller that must tell a path that does not exist from a host failure asks here.
int take_lookup_error();

// Letters a to z to upper case, every other byte unchanged (DOS case folding).
std::string dos_upper(std::string_view text);

// Equality without regard to case, letters a to z only.
bool dos_equal_nocase(std::string_view a, std::string_view b);

}  // namespace kelpo::platform
