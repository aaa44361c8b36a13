// What the recording session double answers (tests/session_double.cc).
#pragma once

#include <stdint.h>

enum : uint32_t { kDoubleSession = 0x5E55 };
