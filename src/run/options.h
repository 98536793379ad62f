// The option scan's tests of one command-line argument.
#pragma once

#include <string>
#include <string_view>

#include "core/part.h"

namespace kelpo::run {

bool is_all_option(std::string_view arg);   // /all, case ignored (a to z)
bool is_list_option(std::string_view arg);  // /list
bool is_help_option(std::string_view arg);  // /? or /help
bool is_check_option(std::string_view arg);  // /check

// /part:K/N, case ignored: an argument that begins with "/part:" (or is "/part") is this
// option, whether or not the rest can be read. part_of_option reads K and N; it returns
// false unless the rest is decimal digits "K/N" with 1 <= K <= N <= max_part_count.
bool is_part_option(std::string_view arg);
bool part_of_option(std::string_view arg, core::Part& part);

// An argument names a single archive when its last component has an extension and it is
// neither an option nor a directory that can be searched. On DOS the test was "a dot fourth
// from the end", the mark of an 8.3 name's extension; host names have extensions of any
// length (a.7z), and directories with a dot in their name (project.git) are common, which
// the DOS test would take for archives and never search.
bool names_archive(std::string_view arg);

// A host path given on the command line in its DOS form: an argument that begins with "/",
// is none of KELPO's options and holds a second "/" or names an existing entry
// ("/home/ann" gives "C:\home\ann"). Every other argument, an unknown option such as /x
// included, is returned as it stands.
std::string argument_in_dos_form(std::string_view arg);

}  // namespace kelpo::run
