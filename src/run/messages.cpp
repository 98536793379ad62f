/*
 * Joins the banner from literals at compile time, so the returned view stays valid.
 */
#include "run/messages.h"

namespace kelpo::run {

std::string_view banner() { return "KELPO " KELPO_VERSION " - archive scanning for SKORVA"; }

}  // namespace kelpo::run
