// KELPO's end-to-end tests include the test file's text from here; it lives with the
// kelpo-clamav tests.
#pragma once

#include "tests/test_string.h"
