// The process's serving threads under load: several client threads call
// objects of this process through its own endpoint while other threads
// publish objects and set the pool's size. Every call must come back with
// its own answer; under the thread sanitizer any unguarded transport state
// fails the run.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <hwbinder/Binder.h>
#include <hwbinder/BpHwBinder.h>
#include <hwbinder/Parcel.h>
#include <hwbinder/ProcessState.h>

namespace {

using android::OK;
using android::sp;
using android::status_t;
using android::hardware::BHwBinder;
using android::hardware::BpHwBinder;
using android::hardware::Parcel;
using android::hardware::ProcessState;

// Answers value + its own offset, and counts the calls it served.
class Adder : public BHwBinder {
 public:
  explicit Adder(int32_t offset) : offset_(offset) {}
  std::atomic<int> served{0};

 protected:
  status_t onTransact(uint32_t, const Parcel& data, Parcel* reply, uint32_t,
                      TransactCallback) override {
    int32_t value = 0;
    status_t status = data.readInt32(&value);
    if (status != OK) return status;
    ++served;
    return reply->writeInt32(value + offset_);
  }

 private:
  const int32_t offset_;
};

TEST(HidlThreadPool, ConcurrentCallsToThisProcessesObjects) {
  constexpr int kClients = 4;
  constexpr int kCalls = 100;
  std::vector<sp<Adder>> objects;
  std::vector<sp<BpHwBinder>> proxies;
  for (int i = 0; i < kClients; ++i) {
    objects.push_back(new Adder(1000 * (i + 1)));
    uint64_t id = ProcessState::self()->publish(objects.back());
    ASSERT_NE(id, 0u);
    proxies.push_back(BpHwBinder::create(ProcessState::self()->endpoint(), id));
    ASSERT_NE(proxies.back(), nullptr);
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < kCalls; ++n) {
        // Each thread calls every object in turn, so objects are served to
        // several connections at once.
        const int target = (i + n) % kClients;
        Parcel data;
        Parcel reply;
        data.writeInt32(n);
        int32_t answer = 0;
        if (proxies[target]->transact(1, data, &reply) != OK || reply.readInt32(&answer) != OK ||
            answer != n + 1000 * (target + 1)) {
          ++wrong;
        }
      }
    });
  }
  // Meanwhile the pool is configured and more objects are published.
  threads.emplace_back([] {
    for (int n = 0; n < kCalls; ++n) {
      EXPECT_EQ(ProcessState::self()->setThreadPoolConfiguration(1 + n % 4, false), OK);
      sp<Adder> extra = new Adder(0);
      EXPECT_NE(ProcessState::self()->publish(extra), 0u);
    }
  });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  int served = 0;
  for (const sp<Adder>& object : objects) served += object->served;
  EXPECT_EQ(served, kClients * kCalls);
}

}  // namespace
