#include "secure_monitor.h"
#include "secure_monitor_testing.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

uint32_t Call(uint32_t fid, uint32_t *word = nullptr) {
  secure_monitor_regs regs = {};
  regs.r[0] = fid;
  const uint32_t status = secure_monitor_call(&regs);
  EXPECT_EQ(status, regs.r[0]);
  if (word != nullptr) *word = regs.r[4];
  return status;
}

TEST(SecureMonitor, EntropyCallReturnsChangingWords) {
  std::set<uint32_t> words;
  for (int i = 0; i < 16; ++i) {
    uint32_t w = 0;
    ASSERT_EQ(Call(SMC_GET_ENTROPY, &w), SMC_RET_SUCCESS);
    words.insert(w);
  }
  // 16 draws of 32 bits colliding down to few values means no randomness.
  EXPECT_GE(words.size(), 15u);
}

TEST(SecureMonitor, UnknownFunctionAndNullRegisters) {
  EXPECT_EQ(Call(0xB2000033u), SMC_RET_UNKNOWN);
  EXPECT_EQ(Call(0), SMC_RET_UNKNOWN);
  EXPECT_EQ(secure_monitor_call(nullptr), SMC_RET_UNKNOWN);
}

TEST(SecureMonitor, ScriptedFailuresFollowTheScript) {
  secure_monitor_test_script_failures(SMC_GET_ENTROPY, 2, 3);
  std::vector<uint32_t> got;
  for (int i = 0; i < 7; ++i) got.push_back(Call(SMC_GET_ENTROPY));
  const std::vector<uint32_t> want = {SMC_RET_SUCCESS, SMC_RET_SUCCESS, SMC_RET_FAILED,
                                      SMC_RET_FAILED,  SMC_RET_FAILED,  SMC_RET_SUCCESS,
                                      SMC_RET_SUCCESS};
  EXPECT_EQ(got, want);

  // A script for another identifier leaves the entropy call alone.
  secure_monitor_test_script_failures(0x12345678u, 0, 5);
  EXPECT_EQ(Call(SMC_GET_ENTROPY), SMC_RET_SUCCESS);
  secure_monitor_test_script_failures(0, 0, 0);
}

}  // namespace
