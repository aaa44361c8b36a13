// The serial of generated certificates: 15 random bits that are never all
// zero (a certificate's serial must be positive), against a scripted random
// source.
#include <gtest/gtest.h>

#include <vector>

#include "sec_cert_util.h"

namespace {

struct Draw {
  uint8_t hi, lo;
};

// What the scripted source hands out, one draw per call; a call past the
// script fails with -7.
std::vector<Draw> g_script;
size_t g_next = 0;

int Scripted(uint8_t *buf, uint32_t len) {
  if (len != 2 || g_next == g_script.size()) return -7;
  buf[0] = g_script[g_next].hi;
  buf[1] = g_script[g_next].lo;
  ++g_next;
  return 0;
}

std::vector<Draw> Repeat(Draw d, size_t n) { return std::vector<Draw>(n, d); }

std::vector<Draw> Then(std::vector<Draw> a, Draw d) {
  a.push_back(d);
  return a;
}

TEST(CertSerial, ZeroIsDrawnAgain) {
  const struct {
    const char *what;
    std::vector<Draw> script;
    int rc;
    uint16_t serial;
    size_t draws;
  } cases[] = {
      {"a positive first draw", {{0x12, 0x34}}, 0, 0x1234, 1},
      {"the top bit is cleared", {{0xFF, 0xFF}}, 0, 0x7FFF, 1},
      {"0x8000 is 0 once the top bit goes: drawn again", {{0x80, 0x00}, {0x00, 0x01}}, 0, 1, 2},
      {"zero, then a positive draw", {{0x00, 0x00}, {0x40, 0x00}}, 0, 0x4000, 2},
      {"zero on every draw but the last allowed",
       Then(Repeat({0x00, 0x00}, kSecCertSerialDraws - 1), {0x00, 0x05}), 0, 5,
       size_t(kSecCertSerialDraws)},
      {"zero on every allowed draw", Repeat({0x80, 0x00}, kSecCertSerialDraws + 1), -1, 0,
       size_t(kSecCertSerialDraws)},
      {"the source fails", {}, -7, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    g_script = c.script;
    g_next = 0;
    uint8_t serial[2] = {0xEE, 0xEE};
    EXPECT_EQ(draw_cert_serial(serial, Scripted), c.rc);
    EXPECT_EQ(g_next, c.draws);
    if (c.rc == 0) {
      EXPECT_EQ(serial[0], c.serial >> 8);
      EXPECT_EQ(serial[1], c.serial & 0xFF);
    }
  }
}

}  // namespace
