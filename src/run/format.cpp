/*
 * Copies the text once from left to right, so a "%s" inside an inserted value is not expanded; a
 * "%s" with no value left stays as written.
 */
#include "run/format.h"

namespace kelpo::run {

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

}  // namespace kelpo::run
