// Commands of the test TA.
#pragma once

#include <stdint.h>

enum : uint32_t {
  kCmdReverse = 1,
  kCmdOverReport = 2,
  kCmdCaller = 3,
  kCmdSched = 4,
  kCmdCrash = 5,
  kRefuseOpen = 0xBAD,
  kRefusedResult = 0xFFFF000A,
};
