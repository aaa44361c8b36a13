// Commands of the test TA.
#pragma once

#include <stdint.h>

enum : uint32_t {
  kCmdReverse = 1,
  kCmdOverReport = 2,
  kCmdCaller = 3,
  kCmdSched = 4,
  kCmdCrash = 5,
  kCmdPage = 6,
  kCmdConfig = 7,
  kCmdCrashThread = 8,  // a thread of the TA's own faults; the command returns at once
  kCmdCrashInVfs = 9,   // faults inside a file operation, holding "TZ_vfs"
  kRefuseOpen = 0xBAD,
  kRefusedResult = 0xFFFF000A,
  kNotAContext = 0xFFFFFFFF,
};

// Where the test TA keeps its dataspace page for the user-map tests: below
// 4 GiB, since a map request's offset travels in one 32-bit word.
constexpr unsigned long kTestPageAddr = 0x2f000000;
