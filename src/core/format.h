// Filling the "%s" and "%d" places of a system text with values.
//
// Paths and names are values, never formats: a "%" inside a value is copied as it stands.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace kelpo::core {

// Replaces each "%s" of `text`, in order, by the next value.
std::string with_values(std::string_view text, std::initializer_list<std::string_view> values);

// One value for with_args: a text for "%s" or a number for "%d", "%2d" and "%02d".
struct FormatArg {
  FormatArg(std::string_view t) : text(t) {}
  FormatArg(const std::string& t) : text(t) {}
  FormatArg(const char* t) : text(t) {}
  FormatArg(int n) : number(n), is_number(true) {}

  std::string_view text;
  int number = 0;
  bool is_number = false;
};

// Replaces each "%s", "%d", "%2d" and "%02d" of `text`, in order, by the next value, in one
// pass: a value is never read again for places of its own. "%2d" pads with a blank to two
// places, "%02d" with a zero.
std::string with_args(std::string_view text, std::initializer_list<FormatArg> args);

}  // namespace kelpo::core
