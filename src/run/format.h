// Filling the "%s" and "%d" places of a system text with values.
//
// Paths and names are values, never formats: a "%" inside a value is copied as it stands.
#pragma once

#include <string>
#include <string_view>

namespace kelpo::run {

// Replaces each "%s" of `text`, in order, by the next value.
std::string with_values(std::string_view text, std::initializer_list<std::string_view> values);

}  // namespace kelpo::run
