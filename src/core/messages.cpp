/*
 * Joins the banner at compile time, so KELPO_VERSION must be a string literal.
 */
#include "core/messages.h"

namespace kelpo::core {

std::string_view banner() { return "KELPO " KELPO_VERSION " - archive scanning for SKORVA"; }

}  // namespace kelpo::core
