// The serving pool at its limits, as peers meet them: a process that sets
// its pool's maximum is served by no more threads than that, and a process
// that cannot start a thread refuses or delays connections, refuses a
// registration it cannot watch, and keeps serving what it has.
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <android-base/unique_fd.h>
#include <android/hidl/base/1.0/IBase.h>
#include <android/hidl/manager/1.0/IServiceManager.h>
#include <gtest/gtest.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/ServiceManagement.h>
#include <hwbinder/Binder.h>
#include <hwbinder/Parcel.h>
#include <hwbinder/ProcessState.h>

#include "hidl_test_support.h"
#include "hwbinder_wire.h"
#include "serving_pool_wire.h"
#include "thread_start_gate.h"

namespace {

namespace wire = android::hardware::wire;
using namespace std::chrono_literals;
using android::OK;
using android::sp;
using android::status_t;
using android::base::unique_fd;
using android::hardware::BHwBinder;
using android::hardware::Parcel;
using android::hardware::ProcessState;
using android::hardware::Return;
using android::hidl::base::V1_0::IBase;
using qv_hidl_test::Answer;
using qv_hidl_test::ConnectTo;

// Two-way calls wait at a gate; counts how many run at once.
class Holding : public BHwBinder {
 public:
  void open() {
    std::lock_guard<std::mutex> hold(lock_);
    open_ = true;
    changed_.notify_all();
  }
  bool waitForRunning(size_t count, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, bound, [&] { return running_ >= count; });
  }
  size_t most() {
    std::lock_guard<std::mutex> hold(lock_);
    return most_;
  }

 protected:
  status_t onTransact(uint32_t, const Parcel&, Parcel* reply, uint32_t,
                      TransactCallback) override {
    std::unique_lock<std::mutex> hold(lock_);
    most_ = std::max(most_, ++running_);
    changed_.notify_all();
    changed_.wait_for(hold, 60s, [&] { return open_; });
    --running_;
    return reply->writeInt32(1);
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  size_t running_ = 0;
  size_t most_ = 0;
  bool open_ = false;
};

TEST(HidlServingPool, ConfiguredMaximumBoundsTheCallsServedAtOnce) {
  constexpr size_t kMax = 2;
  constexpr size_t kCalls = kMax + 3;
  ASSERT_EQ(android::hardware::configureRpcThreadpool(kMax, false), OK);
  sp<Holding> holding = new Holding();
  const uint64_t object = ProcessState::self()->publish(holding);
  const size_t before = qv_hidl_test::ThreadCount();  // the poll thread is running
  std::vector<unique_fd> connections;
  for (size_t i = 0; i < kCalls; ++i) {
    connections.push_back(ConnectTo(ProcessState::self()->endpoint()));
    ASSERT_GE(connections.back().get(), 0);
    ASSERT_TRUE(wire::SendMessage(connections.back().get(),
                                  wire::ControlMessage(wire::kCall, object, 1), nullptr, {}));
  }
  ASSERT_TRUE(holding->waitForRunning(kMax, 20s));
  // Every call is read by now or waits for a worker: none more may start.
  EXPECT_FALSE(holding->waitForRunning(kMax + 1, 500ms));
  EXPECT_LE(qv_hidl_test::ThreadCount(), before + kMax);
  holding->open();
  for (size_t i = 0; i < kCalls; ++i) {
    int32_t status = -1;
    EXPECT_EQ(Answer(connections[i].get(), &status), wire::kReply) << "call " << i;
    EXPECT_EQ(status, OK);
  }
  EXPECT_EQ(holding->most(), kMax);
}

TEST(HidlServingPool, FailedThreadStartsRefuseAndLoseNoRegistration) {
  const std::string endpoint = qv_hidl_test::UnusedEndpointName();
  setenv("QV_HWSERVICEMANAGER", endpoint.c_str(), 1);
  qv_hidl_test::ThreadStartGate gate;
  const pid_t manager = gate.Start({SERVICE_MANAGER_PATH});
  ASSERT_GT(manager, 0);
  struct Reaper {
    pid_t pid;
    ~Reaper() { qv_hidl_test::KillAndWait(pid); }
  } reaper{manager};

  // Not one worker could start: each connection is refused.
  gate.SetOpen(false);
  for (int i = 0; i < 8; ++i) {
    unique_fd fd = ConnectTo(endpoint);
    ASSERT_GE(fd.get(), 0);
    EXPECT_EQ(qv_hidl_test::Call(fd.get()), wire::kRefused) << "connection " << i;
  }
  EXPECT_GE(gate.Failed(), 8);

  gate.SetOpen(true);
  auto services = android::hardware::defaultServiceManager();
  ASSERT_NE(services, nullptr);
  sp<IBase> first = new IBase();
  ASSERT_TRUE(services->add("first", first).withDefault(false));

  // No more threads. Connections beyond the running workers (as many as
  // started, up to the maximum) wait for one: these hold every worker with
  // a message half sent...
  gate.SetOpen(false);
  std::vector<unique_fd> holding;
  for (int i = 0; i < 6; ++i) {
    holding.push_back(ConnectTo(endpoint));
    ASSERT_GE(holding.back().get(), 0);
    const wire::Header call = wire::ControlMessage(wire::kCall);
    ASSERT_EQ(send(holding.back().get(), &call, sizeof(call) / 2, MSG_NOSIGNAL),
              static_cast<ssize_t>(sizeof(call) / 2));
  }
  // ...this one is served once they end.
  unique_fd waiting = ConnectTo(endpoint);
  ASSERT_TRUE(wire::SendMessage(waiting.get(), wire::ControlMessage(wire::kCall), nullptr, {}));
  holding.clear();
  EXPECT_EQ(Answer(waiting.get()), wire::kReply);

  // A registration it cannot watch for its service's death is refused.
  const int failedBefore = gate.Failed();
  sp<IBase> second = new IBase();
  Return<bool> added = services->add("second", second);
  ASSERT_TRUE(added.isOk()) << added.description();
  EXPECT_FALSE(added);
  EXPECT_GT(gate.Failed(), failedBefore);

  // What was registered before is still there.
  Return<sp<IBase>> got = services->get(IBase::descriptor, "first");
  ASSERT_TRUE(got.isOk()) << got.description();
  EXPECT_EQ(sp<IBase>(got), first);
  Return<sp<IBase>> none = services->get(IBase::descriptor, "second");
  ASSERT_TRUE(none.isOk()) << none.description();
  EXPECT_EQ(sp<IBase>(none), nullptr);
  EXPECT_EQ(waitpid(manager, nullptr, WNOHANG), 0);
}

}  // namespace
