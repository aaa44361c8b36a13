// What the libtaskvm tests and their peer task agree on: gate labels and
// the opcodes of the test sessions (data byte 0).
#pragma once

#include <l4/sys/types.h>

namespace peer {

// Partition gates; their labels have the two low bits clear.
constexpr l4_umword_t kDev0 = 0x100, kDev1 = 0x200, kDev2 = 0x300, kDev3 = 0x400, kDev4 = 0x500;
constexpr l4_umword_t kReg = 0x600, kIrqBind = 0x700, kRegistered = 0x800, kSvc = 0x900;
constexpr l4_umword_t kSession = 0x10000;

enum Opcode : l4_uint8_t {
  kEcho = 1,      // data back, data[1] capabilities, flags 0xA0 in the header
  kSilent = 2,    // no answer
  kOversize = 3,  // an answer of 4 + 197 + 2 bytes
  kShort = 4,     // claims 100 data bytes, carries one word
  kRefuse = 5,    // label -22, with one capability given all the same
  kRefusal = 6,   // the one-word 0x0A answer of a refusing server: no items
};

}  // namespace peer
