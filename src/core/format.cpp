/*
 * Fills the places of a text in one pass from left to right, appending values straight to the
 * output. A place with no value left, or in with_args one of the other kind than the next value,
 * is copied as it stands. Values left over are dropped.
 */
#include "core/format.h"

namespace kelpo::core {

std::string with_values(std::string_view text, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(text.size() + 64);
  auto value = values.begin();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's' && value != values.end()) {
      out.append(*value++);
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

namespace {

std::string padded(int number, size_t width, char pad) {
  std::string digits = std::to_string(number);
  // Numbers are widened but not cut: in width 2 with zeros, 7 gives "07" and 123 stays "123".
  if (digits.size() < width) digits.insert(0, width - digits.size(), pad);
  return digits;
}

}  // namespace

std::string with_args(std::string_view text, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(text.size() + 64);
  auto arg = args.begin();
  for (size_t i = 0; i < text.size(); ++i) {
    std::string_view rest = text.substr(i);
    bool more = arg != args.end();
    // A value waits for a place of its own kind: with only the number 5, "%s %d" gives "%s 5".
    if (more && !arg->is_number && rest.starts_with("%s")) {
      out.append(arg++->text);
      i += 1;
    } else if (more && arg->is_number && rest.starts_with("%d")) {
      out += std::to_string(arg++->number);
      i += 1;
    } else if (more && arg->is_number && rest.starts_with("%2d")) {
      out += padded(arg++->number, 2, ' ');
      i += 2;
    } else if (more && arg->is_number && rest.starts_with("%02d")) {
      out += padded(arg++->number, 2, '0');
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace kelpo::core
