// The fake IZomd of the tests: the policy's 32 bits in the high word of the
// result and 0x5A5A in the low one, so every bit of both values shows.
#pragma once

#include <condition_variable>
#include <mutex>

#include <vendor/tolvek/hardware/zomd/1.0/IZomd.h>

namespace qv_zomd_test {

class FakeZomd : public vendor::tolvek::hardware::zomd::V1_0::IZomd {
 public:
  android::hardware::Return<uint64_t> trigger_policy(int32_t policy) override {
    return (static_cast<uint64_t>(static_cast<uint32_t>(policy)) << 32) | 0x5A5Au;
  }

  // One-way: blocks until released, so a test can hold the passthrough
  // runner's thread and fill its queue.
  android::hardware::Return<void> notifySyspropsChanged() override {
    std::unique_lock<std::mutex> lock(mLock);
    ++mStarted;
    mChanged.notify_all();
    mChanged.wait(lock, [&] { return mReleased; });
    return android::hardware::Void();
  }

  bool waitStarted(int count) {
    std::unique_lock<std::mutex> lock(mLock);
    return mChanged.wait_for(lock, std::chrono::seconds(20), [&] { return mStarted >= count; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mLock);
    mReleased = true;
    mChanged.notify_all();
  }

 private:
  std::mutex mLock;
  std::condition_variable mChanged;
  int mStarted = 0;
  bool mReleased = false;
};

}  // namespace qv_zomd_test
