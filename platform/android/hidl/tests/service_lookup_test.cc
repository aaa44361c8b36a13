// Look-ups and death links as an app's processes make them, against
// services that do not answer: one whose every serving thread is in a long
// call, one stopped, one whose user's connections are all in calls. No
// service holds up a look-up of another, nor the service manager's
// threads; a look-up of one that does not answer comes back all the same;
// every process of an app gets its death link, and hears the death.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <android-base/unique_fd.h>
#include <android/hidl/base/1.0/IBase.h>
#include <gtest/gtest.h>
#include <hidl/HidlSupport.h>
#include <qv_testing/stopped_process.h>

#include "hidl_test_support.h"
#include "holding_service_process.h"
#include "hwbinder_wire.h"
#include "peer_bounds.h"
#include "peer_process.h"
#include "serving_pool_wire.h"

namespace {

namespace wire = android::hardware::wire;
using android::sp;
using android::wp;
using android::base::unique_fd;
using android::hardware::hidl_death_recipient;
using android::hardware::PeerBounds;
using android::hardware::Return;
using android::hidl::base::V1_0::IBase;
using qv_hidl_test::DeathNotice;
using qv_hidl_test::GetService;
using qv_hidl_test::HoldingService;
using qv_hidl_test::PeerProcess;

// Calls the service holds, each on a thread of a process of its own;
// reports once every call has come back (how many came back well).
std::unique_ptr<PeerProcess> HeldCaller(const std::string& name, int calls) {
  return std::make_unique<PeerProcess>([name, calls](int control) {
    sp<IBase> service = GetService(name);
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < calls && service != nullptr; ++i) {
      threads.emplace_back([&] {
        if (service->getHashChain([](const auto&) {}).isOk()) ++answered;
      });
    }
    for (std::thread& t : threads) t.join();
    PeerProcess::Report(control, answered);
  });
}

// Look-ups from a fresh process, of each name in `names` (each reported
// 1 when a service came back, 0 when none did), then of `idle`, pinged
// (1 when it answered).
std::unique_ptr<PeerProcess> LookingUp(const std::vector<std::string>& names,
                                       const std::string& idle) {
  return std::make_unique<PeerProcess>([names, idle](int control) {
    for (const std::string& name : names) {
      PeerProcess::Report(control, GetService(name) != nullptr ? 1 : 0);
    }
    sp<IBase> answering = GetService(idle);
    PeerProcess::Report(control, answering != nullptr && answering->ping().isOk() ? 1 : 0);
  });
}

TEST(HidlLookup, ABusyOrStoppedServiceHoldsUpNoLookUp) {
  qv_hidl_test::ServiceManagerProcess manager(SERVICE_MANAGER_PATH);
  ASSERT_TRUE(manager.ok());
  HoldingService idle("idle", 0);
  ASSERT_GT(idle.pid(), 0);
  // Every one of its 64 threads in a call it holds, from two processes
  // (each may have 32 connections there).
  HoldingService busy("busy", 64);
  ASSERT_GT(busy.pid(), 0);
  HoldingService stopped("stopped", 0);
  ASSERT_GT(stopped.pid(), 0);
  std::vector<std::unique_ptr<PeerProcess>> callers;
  for (int i = 0; i < 2; ++i) {
    callers.push_back(HeldCaller("busy", 32));
    ASSERT_GT(callers.back()->pid(), 0);
  }
  ASSERT_TRUE(busy.held());
  ASSERT_TRUE(qv_testing::stop_process(stopped.pid()));
  // The busy service still answers what runs none of its code.
  unique_fd raw = qv_hidl_test::ConnectTo(busy.endpoint());
  EXPECT_EQ(qv_hidl_test::Ping(raw.get()), wire::kReply);

  // Look-ups of the stopped service from more processes at once than the
  // service manager has threads, then of the busy one, then of the idle
  // one: each comes back while the calls are still held and the service
  // still stopped.
  constexpr int kAtOnce = 8;
  std::vector<std::unique_ptr<PeerProcess>> lookers;
  for (int i = 0; i < kAtOnce; ++i) {
    lookers.push_back(LookingUp({"stopped", "busy"}, "idle"));
    ASSERT_GT(lookers.back()->pid(), 0);
  }
  for (auto& looker : lookers) {
    EXPECT_EQ(looker->next(), 1) << "look-up of the stopped service";
    EXPECT_EQ(looker->next(), 1) << "look-up of the busy service";
    EXPECT_EQ(looker->next(), 1) << "look-up and ping of the idle service";
  }
  // Still held: none of the callers has had an answer.
  for (auto& caller : callers) {
    EXPECT_FALSE(caller->reported()) << "the held calls ended before the look-ups came back";
  }
  EXPECT_TRUE(qv_testing::stop_process(stopped.pid()));

  busy.release();
  for (auto& caller : callers) EXPECT_EQ(caller->next(), 32);
  // The look-ups are done: their processes go with what they hold, as an
  // app's would.
  lookers.clear();
  kill(stopped.pid(), SIGCONT);
  // Once it runs again it is served as before.
  sp<IBase> again = GetService("stopped");
  ASSERT_NE(again, nullptr);
  Return<void> pinged = again->ping();
  EXPECT_TRUE(pinged.isOk()) << pinged.description();
  EXPECT_EQ(waitpid(manager.pid(), nullptr, WNOHANG), 0);
}

TEST(HidlLookup, ALookUpOfAStoppedServiceWithAFullQueueComesBack) {
  // Each look-up of a stopped service leaves a connection in its queue of
  // those not accepted yet; once that is full, a connect waits for room
  // for as long as it is let.
  constexpr int kLookers = 3;
  qv_hidl_test::ServiceManagerProcess manager(SERVICE_MANAGER_PATH);
  ASSERT_TRUE(manager.ok());
  HoldingService idle("idle", 0);
  ASSERT_GT(idle.pid(), 0);
  HoldingService stopped("stopped", 0);
  ASSERT_GT(stopped.pid(), 0);
  qv_testing::Stopped stop(stopped.pid());
  ASSERT_TRUE(stop.ok());
  int queued = 0;
  for (; queued < 1 << 20; ++queued) {
    unique_fd fd = wire::ConnectEndpoint(stopped.endpoint(), std::chrono::milliseconds(0));
    if (fd < 0) break;
  }
  ASSERT_EQ(errno, EAGAIN) << "after " << queued << " connections";
  std::vector<std::unique_ptr<PeerProcess>> lookers;
  for (int i = 0; i < kLookers; ++i) {
    lookers.push_back(LookingUp({"stopped"}, "idle"));
    ASSERT_GT(lookers.back()->pid(), 0);
  }
  for (auto& looker : lookers) {
    EXPECT_EQ(looker->next(), 1) << "look-up of the stopped service";
    EXPECT_EQ(looker->next(), 1) << "look-up and ping of the idle service";
  }
  EXPECT_TRUE(qv_testing::stop_process(stopped.pid())) << "the service ran meanwhile";
}

// 1 for a link, 0 for false, -1 for an error of the transport.
int64_t Linked(const Return<bool>& linked) {
  if (!linked.isOk()) return -1;
  return linked ? 1 : 0;
}

// An app of 20 processes of one user, each with `kCalls` calls the
// service holds (with 32 each, most of them past the user's share of
// connections), takes all the user may hold there in connections; then
// each links to the service's death.
void AppLinksToAServicesDeathAndHearsOfIt(const int kCalls) {
  constexpr int kProcesses = 20;
  qv_hidl_test::ServiceManagerProcess manager(SERVICE_MANAGER_PATH);
  ASSERT_TRUE(manager.ok());
  HoldingService service("watched", 64, qv_hidl_test::DeviceDescriptorLimit);
  ASSERT_GT(service.pid(), 0);
  std::vector<std::unique_ptr<PeerProcess>> app;
  for (int i = 0; i < kProcesses; ++i) {
    app.push_back(std::make_unique<PeerProcess>([kCalls, endpoint = service.endpoint()](
                                                    int control) {
      sp<IBase> service = GetService("watched");
      if (service == nullptr) {
        PeerProcess::Report(control, -2);
        return;
      }
      for (int c = 0; c < kCalls; ++c) {
        std::thread([service] { service->getHashChain([](const auto&) {}).isOk(); }).detach();
      }
      PeerProcess::AwaitGo(control);
      // The calls alone may leave room: the service manager, of the same
      // user here, had connections there for the look-ups that it closes
      // when it will. Whatever is left this process takes, until the
      // service refuses it one.
      std::vector<unique_fd> taken;
      uint32_t kind = wire::kReply;
      for (size_t c = 0; c <= PeerBounds::kMaxConnectionsPerProcess && kind == wire::kReply;
           ++c) {
        unique_fd fd = qv_hidl_test::ConnectTo(endpoint);
        kind = qv_hidl_test::Ping(fd.get());
        if (kind == wire::kReply) taken.push_back(std::move(fd));
      }
      PeerProcess::Report(control, kind == wire::kRefused ? 1 : 0);
      PeerProcess::AwaitGo(control);
      sp<DeathNotice> notice = new DeathNotice;
      PeerProcess::Report(control, Linked(service->linkToDeath(notice, 0)));
      PeerProcess::Report(control, notice->await() ? 1 : 0);
    }));
    ASSERT_GT(app.back()->pid(), 0);
  }
  ASSERT_TRUE(service.held());
  for (auto& process : app) process->go();
  // Every process was refused one: the user holds all it may there (less
  // what the service frees yet of the manager's look-ups), and the links
  // come past that.
  for (auto& process : app) ASSERT_EQ(process->next(), 1) << "a connection past the user's share";
  for (auto& process : app) process->go();
  int links = 0;
  for (auto& process : app) links += process->next() == 1 ? 1 : 0;
  EXPECT_EQ(links, kProcesses);
  service.kill();
  int notices = 0;
  for (auto& process : app) notices += process->next() == 1 ? 1 : 0;
  EXPECT_EQ(notices, kProcesses);
}

TEST(HidlLookup, EveryProcessOfAnAppLinksToAServicesDeathAndHearsOfIt) {
  for (const int calls : {8, 32}) {
    SCOPED_TRACE(std::to_string(calls) + " held calls each");
    AppLinksToAServicesDeathAndHearsOfIt(calls);
  }
}

TEST(HidlLookup, ARefusedDeathLinkIsAnErrorToTryAgain) {
  // This process takes every death watch the service lets one process
  // have; a link through a proxy is then refused, as an error (the
  // service lives), and succeeds once a watch is given back.
  qv_hidl_test::ServiceManagerProcess manager(SERVICE_MANAGER_PATH);
  ASSERT_TRUE(manager.ok());
  HoldingService service("watched", 0);
  ASSERT_GT(service.pid(), 0);
  sp<IBase> proxy = GetService("watched");
  ASSERT_NE(proxy, nullptr);
  std::vector<unique_fd> watches;
  for (int i = 0; i < 1000; ++i) {
    unique_fd fd = qv_hidl_test::ConnectTo(service.endpoint());
    wire::SendMessage(fd.get(), wire::ControlMessage(wire::kWatch), nullptr, {});
    if (qv_hidl_test::Answer(fd.get()) != wire::kReply) break;
    watches.push_back(std::move(fd));
  }
  ASSERT_GT(watches.size(), 0u);
  ASSERT_LT(watches.size(), 1000u);
  sp<DeathNotice> notice = new DeathNotice;
  Return<bool> refused = proxy->linkToDeath(notice, 0);
  EXPECT_FALSE(refused.isOk()) << "a refused link answered " << Linked(refused);
  EXPECT_FALSE(refused.isDeadObject()) << refused.description();
  watches.pop_back();
  // The service sees the watch end when it gets to it.
  int64_t linked = -1;
  for (int i = 0; i < 100000 && linked == -1; ++i) linked = Linked(proxy->linkToDeath(notice, 0));
  EXPECT_EQ(linked, 1);
  service.kill();
  EXPECT_TRUE(notice->await());
}

}  // namespace
