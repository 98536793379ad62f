// DOS file and directory services on the host. Paths are DOS paths (dos_path.h).
#pragma once

#include <string_view>

namespace kelpo::platform {

// 0, or -1 when the directory cannot be made (an entry of that name exists, a parent is
// missing, no permission, disk full). The new directory is named as written.
int make_directory(std::string_view path);

// 0, or -1 unless the directory is empty (every entry counts) and is not the current
// directory. A symbolic link is never removed by this call.
int remove_directory(std::string_view path);

// 0, or -1 when the entry cannot be deleted. As on DOS it fails for a directory and for a
// read-only file (owner write bit clear). A symbolic link is deleted as a link, never
// followed.
int delete_file(std::string_view path);

// Clears the read-only state (gives the owner write permission), keeping every other mode
// bit; 0, or -1 when the entry cannot be reached. A symbolic link is never followed: the
// call leaves it and what it points to unchanged and returns 0.
int set_write_permission(std::string_view path);

// True when the entry is a symbolic link itself (never followed); false for anything else
// and for a path that names nothing.
bool is_symbolic_link(std::string_view path);

// Drive numbers count from 0 = A. The current drive is always C: (2).
int get_current_drive();
// Setting any drive changes nothing, so a drive other than C: "does not exist".
void set_current_drive(int drive);

}  // namespace kelpo::platform
