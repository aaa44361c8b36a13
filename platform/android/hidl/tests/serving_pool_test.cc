// The threads that serve this process's endpoint, as peers meet them: idle
// connections cost no thread and are closed after the idle timeout (a death
// watch is not); a one-way call whose handler blocks holds up no two-way
// call and no other object; the one-way calls waiting for one object are
// bounded; and a serving process out of descriptors refuses connections and
// goes on serving what it has.
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <android-base/unique_fd.h>
#include <android/hidl/base/1.0/IBase.h>
#include <gtest/gtest.h>
#include <hidl/ServiceManagement.h>
#include <hwbinder/Binder.h>
#include <hwbinder/BpHwBinder.h>
#include <hwbinder/Parcel.h>
#include <hwbinder/ProcessState.h>

#include "hidl_test_support.h"
#include "hwbinder_wire.h"
#include "serving_pool_wire.h"

namespace {

namespace wire = android::hardware::wire;
using namespace std::chrono_literals;
using android::OK;
using android::sp;
using android::status_t;
using android::base::unique_fd;
using android::hardware::BHwBinder;
using android::hardware::BpHwBinder;
using android::hardware::IBinder;
using android::hardware::Parcel;
using android::hardware::ProcessState;
using android::hardware::Return;
using android::hidl::base::V1_0::IBase;
using qv_hidl_test::Answering;
using qv_hidl_test::ConnectTo;
using qv_hidl_test::Ping;
using qv_hidl_test::ProxyOf;

// True once the peer closed the connection (bounded).
bool ClosedByPeer(int fd) {
  pollfd p = {fd, POLLIN, 0};
  char byte;
  return poll(&p, 1, 20000) == 1 && recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// Code 1 (one-way) records its argument and waits at the gate while it is
// closed; code 2 (two-way) answers at once.
class Gated : public BHwBinder {
 public:
  void open() {
    std::lock_guard<std::mutex> hold(lock_);
    open_ = true;
    changed_.notify_all();
  }
  bool waitForCalls(size_t count) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, 30s, [&] { return seen_.size() >= count; });
  }
  std::vector<int32_t> seen() {
    std::lock_guard<std::mutex> hold(lock_);
    return seen_;
  }

 protected:
  status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t,
                      TransactCallback) override {
    if (code == 2) return reply->writeInt32(2);
    int32_t value = 0;
    data.readInt32(&value);
    std::unique_lock<std::mutex> hold(lock_);
    seen_.push_back(value);
    changed_.notify_all();
    changed_.wait_for(hold, 60s, [&] { return open_; });
    return OK;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<int32_t> seen_;
  bool open_ = false;
};

status_t OneWay(const sp<BpHwBinder>& proxy, int32_t value) {
  Parcel data;
  data.writeInt32(value);
  return proxy->transact(1, data, nullptr, IBinder::FLAG_ONEWAY);
}

// A two-way call on another thread, bounded, so a call held up fails the
// test instead of hanging it.
bool AnsweredInTime(const sp<BpHwBinder>& proxy, uint32_t code) {
  auto call = std::async(std::launch::async, [proxy, code] {
    Parcel data;
    Parcel reply;
    return proxy->transact(code, data, &reply);
  });
  return call.wait_for(30s) == std::future_status::ready && call.get() == OK;
}

TEST(HidlServingPool, BlockedOneWayHandlerHoldsUpNoTwoWayCall) {
  sp<Gated> gated = new Gated();
  sp<BpHwBinder> gatedProxy = ProxyOf(gated);
  sp<BpHwBinder> other = ProxyOf(new Answering());
  ASSERT_EQ(OneWay(gatedProxy, 0), OK);
  ASSERT_TRUE(gated->waitForCalls(1));
  // The one-way call's connection went back to the pool at once; the calls
  // below reuse it while the handler still blocks.
  EXPECT_TRUE(AnsweredInTime(other, 1));
  EXPECT_TRUE(AnsweredInTime(gatedProxy, 2));
  // Later one-way calls to the blocked object wait their turn, in order.
  for (int32_t n = 1; n <= 3; ++n) ASSERT_EQ(OneWay(gatedProxy, n), OK);
  EXPECT_TRUE(AnsweredInTime(other, 1));
  gated->open();
  ASSERT_TRUE(gated->waitForCalls(4));
  EXPECT_EQ(gated->seen(), (std::vector<int32_t>{0, 1, 2, 3}));
}

TEST(HidlServingPool, OneWayCallsWaitingForOneObjectAreBounded) {
  constexpr int32_t kQueued = 1000;  // what the pool keeps per object
  sp<Gated> gated = new Gated();
  sp<BpHwBinder> proxy = ProxyOf(gated);
  ASSERT_EQ(OneWay(proxy, -1), OK);
  ASSERT_TRUE(gated->waitForCalls(1));
  // While the first runs: the queue's worth, then five more it must drop.
  for (int32_t n = 0; n < kQueued + 5; ++n) ASSERT_EQ(OneWay(proxy, n), OK);
  // A two-way call on the same connection is served after all of them were
  // read, so the drops happened once it is answered.
  ASSERT_TRUE(AnsweredInTime(proxy, 2));
  gated->open();
  ASSERT_TRUE(gated->waitForCalls(kQueued + 1));
  // Room again: a later call is taken, and nothing dropped ever runs.
  ASSERT_EQ(OneWay(proxy, -2), OK);
  ASSERT_TRUE(gated->waitForCalls(kQueued + 2));
  std::vector<int32_t> seen = gated->seen();
  ASSERT_EQ(seen.size(), static_cast<size_t>(kQueued + 2));
  EXPECT_EQ(seen[kQueued], kQueued - 1);
  EXPECT_EQ(seen.back(), -2);
}

TEST(HidlServingPool, IdleConnectionsCostNoThread) {
  constexpr int kConnections = 200;
  ProcessState::self()->startThreadPool();
  const size_t before = qv_hidl_test::ThreadCount();
  std::vector<unique_fd> connections;
  for (int i = 0; i < kConnections; ++i) {
    connections.push_back(ConnectTo(ProcessState::self()->endpoint()));
    ASSERT_GE(connections.back().get(), 0);
    ASSERT_TRUE(wire::ExchangeControl(connections.back().get(), wire::ControlMessage(wire::kPing)));
  }
  // At most the pool's maximum of workers (4 here) was added.
  EXPECT_LE(qv_hidl_test::ThreadCount(), before + 4);
}

TEST(HidlServingPool, IdleConnectionsCloseAndClientsDoNotReuseThem) {
  sp<BpHwBinder> proxy = ProxyOf(new Answering());
  ProcessState::self()->setIdleConnectionTimeout(300ms);
  Parcel none;
  Parcel reply;
  ASSERT_EQ(proxy->transact(1, none, &reply), OK);  // its connection is now idle
  unique_fd watch = ConnectTo(ProcessState::self()->endpoint());
  ASSERT_TRUE(wire::ExchangeControl(watch.get(), wire::ControlMessage(wire::kWatch)));
  unique_fd idle = ConnectTo(ProcessState::self()->endpoint());
  ASSERT_TRUE(wire::ExchangeControl(idle.get(), wire::ControlMessage(wire::kPing)));
  // The last connection to go idle is closed; the watch older than it is not.
  EXPECT_TRUE(ClosedByPeer(idle.get()));
  pollfd p = {watch.get(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);
  // The proxy's pooled connection went idle before that one: the next call
  // takes a new one and is answered.
  Parcel again;
  EXPECT_EQ(proxy->transact(1, none, &again), OK);
  ProcessState::self()->setIdleConnectionTimeout(30s);
}

TEST(HidlServingPool, OutOfDescriptorsRefusesAndGoesOnServing) {
  const std::string endpoint = qv_hidl_test::UnusedEndpointName();
  setenv("QV_HWSERVICEMANAGER", endpoint.c_str(), 1);
  pid_t manager = qv_hidl_test::StartReadyProgram(
      {"/usr/bin/prlimit", "--nofile=32", "--", SERVICE_MANAGER_PATH});
  ASSERT_GT(manager, 0);
  struct Reaper {
    pid_t pid;
    ~Reaper() { qv_hidl_test::KillAndWait(pid); }
  } reaper{manager};
  auto services = android::hardware::defaultServiceManager();
  ASSERT_NE(services, nullptr);
  sp<IBase> registered = new IBase();
  ASSERT_TRUE(services->add("before", registered).withDefault(false));
  std::vector<unique_fd> connections;
  int answered = 0;
  int refused = 0;
  for (int i = 0; i < 60; ++i) {
    unique_fd fd = ConnectTo(endpoint);
    ASSERT_GE(fd.get(), 0);
    const uint32_t kind = Ping(fd.get());
    ASSERT_TRUE(kind == wire::kReply || kind == wire::kRefused) << "connection " << i;
    if (kind == wire::kReply) {
      ++answered;
      connections.push_back(std::move(fd));
    } else {
      ++refused;
    }
  }
  EXPECT_GT(answered, 0);
  EXPECT_GT(refused, 0);
  // Once it saw our connections end it has descriptors again: a later one
  // is answered (until then each try is refused, and says so).
  connections.clear();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  uint32_t kind = 0;
  while (kind != wire::kReply && std::chrono::steady_clock::now() < deadline) {
    unique_fd later = ConnectTo(endpoint);
    kind = Ping(later.get());
    ASSERT_TRUE(kind == wire::kReply || kind == wire::kRefused);
  }
  EXPECT_EQ(kind, wire::kReply);
  // What was registered before is still there.
  Return<sp<IBase>> got = services->get(IBase::descriptor, "before");
  ASSERT_TRUE(got.isOk()) << got.description();
  EXPECT_EQ(sp<IBase>(got), registered);
  EXPECT_EQ(waitpid(manager, nullptr, WNOHANG), 0);
}

}  // namespace
