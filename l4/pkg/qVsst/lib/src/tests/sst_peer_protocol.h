// What the storage client tests and their server peer agree on.
#pragma once

#include <stdint.h>

namespace sst_peer {

struct Partition_cfg {
  char const *name;
  uint32_t label;
  uint8_t level;
  uint32_t blocks;
  uint32_t max_wr_blocks;
};

// Partition gates, named as the test's capability table names them.
constexpr Partition_cfg kPartitions[] = {
    {"sst_l1_client", 0x100, 0x80, 32, 2},
    {"rpmb_wide", 0x200, 0x80, 32, 20},
    {"rpmb_zero", 0x300, 0x80, 32, 0},
    {"sst_client", 0x400, 0x40, 0, 0},
};

// Block numbers from 0x1000 script failures: (status << 8) | n answers
// status to the first n requests on that block, then 0; n = 0xFF always.
constexpr uint32_t kScripted = 0x1000;
constexpr uint32_t scripted(uint8_t status, uint8_t n) { return kScripted | uint32_t(status) << 8 | n; }
// Status nibbles 0xA-0xD stand for the server's refusals -22, -13, -6, -2.
constexpr int32_t kRefusals[4] = {-22, -13, -6, -2};
constexpr int32_t scripted_value(uint8_t nibble) { return nibble >= 0xA && nibble <= 0xD ? kRefusals[nibble - 0xA] : nibble; }

// A file read of exactly kGreedyRead bytes is answered as kGreedyClaim
// bytes, the rest filled with kGreedyFill: a server answering more than
// asked.
constexpr uint32_t kGreedyRead = 13;
constexpr uint32_t kGreedyClaim = 4096;
constexpr uint8_t kGreedyFill = 0xEE;

constexpr char kRootPath[] = "sst/system";
constexpr uint8_t kKeyStatus = 2;

// The peer's key and record bytes: position-derived, so a test can check them.
constexpr uint8_t key_byte(unsigned i) { return uint8_t(i * 7 + 1); }
constexpr uint8_t rot_byte(unsigned i) { return uint8_t(0xA0 ^ i); }

}  // namespace sst_peer
