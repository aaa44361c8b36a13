// The TEE tree's entropy path: every request goes through a kernel VM object
// of its own, whose answer lands in the calling thread's message registers.
#include <gtest/gtest.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/sys/types.h>
#include <l4/sys/utcb.h>
#include <l4/sys/vm.h>

#include <algorithm>
#include <vector>

#include "ps_platform.h"
#include "secure_monitor.h"
#include "secure_monitor_testing.h"

namespace {

constexpr l4_umword_t kUntouched = 0x5A5A5A5A;

void MarkRegisters() {
  l4_umword_t *mr = l4_utcb_mr()->mr;
  for (unsigned i = 0; i < L4_VM_SMC_RESULT_WORDS; ++i) mr[i] = kUntouched;
}

TEST(EntropyVm, TheBytesAreTheMonitorAnswerOfTheVmObject) {
  struct Case {
    uint32_t fail;  // scripted monitor failures
    int want;
  };
  const Case cases[] = {
      {0, 6},
      {1, PS_PLATFORM_FAIL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fail);
    secure_monitor_test_script_failures(SMC_GET_ENTROPY, 0, c.fail);
    std::vector<uint8_t> buf(6, 0xAA);
    MarkRegisters();
    EXPECT_EQ(psGetEntropy(buf.data(), 6, nullptr), c.want);
    const l4_umword_t *mr = l4_utcb_mr()->mr;
    // Word 0 is the slot's unmap by then; the last result word is still the
    // VM object's answer.
    EXPECT_EQ(mr[8], 0u) << "the VM object writes all nine result words";
    if (c.want > 0) {
      // The last two bytes are the first two of the last answer's word 4.
      EXPECT_EQ(buf[4], uint8_t(mr[4]));
      EXPECT_EQ(buf[5], uint8_t(mr[4] >> 8));
    } else {
      EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0; }));
    }
  }
  secure_monitor_test_script_failures(0, 0, 0);
}

TEST(EntropyVm, NoFreeSlotMeansNoEntropy) {
  std::vector<l4_cap_idx_t> held;
  for (;;) {
    const l4_cap_idx_t c = l4re_util_cap_alloc();
    if (l4_is_invalid_cap(c)) break;
    held.push_back(c);
  }
  ASSERT_FALSE(held.empty());
  std::vector<uint8_t> buf(8, 0xAA);
  EXPECT_EQ(psGetEntropy(buf.data(), 8, nullptr), PS_PLATFORM_FAIL);
  EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0; }));
  for (l4_cap_idx_t c : held) l4re_util_cap_free(c);
  EXPECT_EQ(psGetEntropy(buf.data(), 8, nullptr), 8);
}

TEST(EntropyVm, EachRequestGivesItsSlotBack) {
  // More requests than the slot allocator has slots: a slot kept per
  // request would run out.
  unsigned char buf[4];
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(psGetEntropy(buf, sizeof buf, nullptr), 4) << i;
  const l4_cap_idx_t c = l4re_util_cap_alloc();
  EXPECT_TRUE(l4_is_valid_cap(c));
  l4re_util_cap_free(c);
}

}  // namespace
