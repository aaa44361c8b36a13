#include <gtest/gtest.h>
#include <mbedtls/entropy.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "ps_platform.h"
#include "qv_masked_aes.h"
#include "qv_pf_cp.h"
#include "secure_monitor.h"
#include "secure_monitor_testing.h"

namespace {

bool AllZero(const std::vector<uint8_t> &v) {
  return std::all_of(v.begin(), v.end(), [](uint8_t b) { return b == 0; });
}

// Makes every entropy call fail for the life of the object.
struct MonitorDown {
  // The second argument is how many calls succeed first, the third how many then fail. Clearing in
  // the destructor restores the monitor even when a failed ASSERT leaves the test early.
  MonitorDown() { secure_monitor_test_script_failures(SMC_GET_ENTROPY, 0, 0xFFFFFFFFu); }
  ~MonitorDown() { secure_monitor_test_script_failures(SMC_GET_ENTROPY, 0, 0); }
};

TEST(Entropy, FillsWholeWordsThenTheFirstBytesOfOneMore) {
  for (uint32_t len : {0u, 1u, 4u, 6u, 12u, 33u}) {
    SCOPED_TRACE(len);
    // Eight spare zero bytes catch an overrun: for length 33 the ninth word supplies one byte, and
    // its other three must not land here.
    std::vector<uint8_t> buf(len + 8, 0);
    EXPECT_EQ(psGetEntropy(buf.data(), len, nullptr), static_cast<int>(len));
    // Nothing is written past the requested length.
    EXPECT_TRUE(std::all_of(buf.begin() + len, buf.end(), [](uint8_t b) { return b == 0; }));
  }
  std::vector<uint8_t> a(32), b(32);
  psGetEntropy(a.data(), 32, nullptr);
  psGetEntropy(b.data(), 32, nullptr);
  EXPECT_NE(a, b);
}

TEST(Entropy, MonitorFailureIsReportedNotHidden) {
  // Fails on the second word of a 12-byte request: the caller hears of it
  // and gets no partly filled buffer.
  secure_monitor_test_script_failures(SMC_GET_ENTROPY, 1, 1);
  std::vector<uint8_t> buf(12, 0xAA);
  EXPECT_EQ(psGetEntropy(buf.data(), 12, nullptr), PS_PLATFORM_FAIL);
  EXPECT_TRUE(AllZero(buf));
  // The script is used up: the next request succeeds.
  EXPECT_EQ(psGetEntropy(buf.data(), 12, nullptr), 12);

  unsigned char out[8];
  size_t olen = 99;
  EXPECT_EQ(mbedtls_hardware_poll(nullptr, out, 0, &olen), 0);
  EXPECT_EQ(olen, 0u);
  EXPECT_EQ(mbedtls_hardware_poll(nullptr, out, 8, &olen), 0);
  EXPECT_EQ(olen, 8u);
  MonitorDown down;
  // The preset 99 shows that the poll itself sets the length to 0 when it fails.
  olen = 99;
  EXPECT_EQ(mbedtls_hardware_poll(nullptr, out, 8, &olen), MBEDTLS_ERR_ENTROPY_SOURCE_FAILED);
  EXPECT_EQ(olen, 0u);
}

TEST(Random, SizeLimitsAndHandleClass) {
  std::vector<uint8_t> buf(1025);
  EXPECT_EQ(qv_pf_cp_rd_random(nullptr, buf.data(), 1024), 0);
  // The random class passes the length on unsplit, so one byte above CTR-DRBG's limit of 1024 per
  // request fails as a whole.
  EXPECT_EQ(qv_pf_cp_rd_random(nullptr, buf.data(), 1025), -2);
  EXPECT_EQ(qv_pf_cp_rd_random(nullptr, buf.data(), 0), 0);

  qv_pf_cp_handle *rd = nullptr, *md = nullptr;
  ASSERT_EQ(qv_pf_cp_open(&rd, 7, 0x7004), 0);
  ASSERT_EQ(qv_pf_cp_open(&md, 1, 0x1003), 0);
  std::vector<uint8_t> x(64, 0), y(64, 0);
  EXPECT_EQ(qv_pf_cp_rd_random(rd, x.data(), 64), 0);
  EXPECT_EQ(qv_pf_cp_rd_random(rd, y.data(), 64), 0);
  EXPECT_NE(x, y);
  EXPECT_FALSE(AllZero(x));
  // A null handle is accepted above, but a handle of another class is not.
  EXPECT_EQ(qv_pf_cp_rd_random(md, x.data(), 16), -1);
  qv_pf_cp_close(rd);
  qv_pf_cp_close(md);

  EXPECT_EQ(matrixCryptoGetPrngData(buf.data(), 100, nullptr), 100);
}

TEST(Random, NoEntropyMeansNoOutputUntilTheMonitorIsBack) {
  {
    MonitorDown down;
    // Reopening discards a generator that an earlier test may have seeded; without it the draws
    // below could still succeed from the old state. After the failed seeding, each draw tries to
    // seed again and fails.
    EXPECT_NE(psOpenPrng(), 0);
    std::vector<uint8_t> buf(32, 0);
    EXPECT_EQ(qv_pf_cp_rd_random(nullptr, buf.data(), 32), -2);
    EXPECT_TRUE(AllZero(buf));
    EXPECT_LT(matrixCryptoGetPrngData(buf.data(), 32, nullptr), 0);

    qv_aes_context ctx;
    qv_aes_init(&ctx);
    EXPECT_NE(qv_aes_gen_mask_bytes(&ctx), 0);
    EXPECT_TRUE(std::all_of(ctx.mask, ctx.mask + sizeof ctx.mask, [](uint8_t b) { return b == 0; }));
  }
  // The next draw seeds the generator afresh.
  std::vector<uint8_t> buf(32, 0);
  EXPECT_EQ(qv_pf_cp_rd_random(nullptr, buf.data(), 32), 0);
  EXPECT_FALSE(AllZero(buf));
}

TEST(Random, ConcurrentDrawsAndReopens) {
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so the counters need no lock and are read only after
  // the joins.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures] {
      unsigned char buf[48];
      for (int i = 0; i < 200; ++i) {
        // Thread 0 reopens the generator ten times, at i = 0, 20 and so on up to 180, while the
        // others draw from it.
        if (t == 0 && i % 20 == 0) failures[t] += psOpenPrng() != 0;
        failures[t] += qv_pf_cp_rd_random(nullptr, buf, sizeof buf) != 0;
      }
    });
  }
  for (auto &th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(PortTime, DiffMsecs) {
  struct Case {
    psTime_t then, now;
    int32_t want;
  };
  // In the first row the microseconds run backwards, so a second is borrowed: 1 s and 200000 us
  // give 1200. The 999 us row truncates to 0. The last row has then later than now: -2 s and
  // 800000 us give -1200 without a borrow.
  const Case cases[] = {
      {{10, 900000}, {12, 100000}, 1200},
      {{10, 100000}, {12, 900000}, 2800},
      {{5, 0}, {5, 999}, 0},
      {{5, 500000}, {5, 500000}, 0},
      {{12, 100000}, {10, 900000}, -1200},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(psDiffMsecs(c.then, c.now), c.want) << c.then.sec << "." << c.then.usec;
  }
}

TEST(PortTime, GetTimeFillsTheRecordWhenGiven) {
  const int32_t plain = psGetTime(nullptr);
  ASSERT_GE(plain, 0);
  psTime_t t = {-5, -5};
  const int32_t sec = psGetTime(&t);
  EXPECT_GE(sec, plain);
  EXPECT_EQ(t.sec, sec);
  EXPECT_GE(t.usec, 0);
  EXPECT_LT(t.usec, 1000000);
  // The clock value comes in milliseconds and is multiplied by 1000, so the microseconds are whole
  // thousands.
  EXPECT_EQ(t.usec % 1000, 0);
}

}  // namespace
