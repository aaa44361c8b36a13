// What the serving pool's bounds do to honest parties, as real processes
// meet them: one client with more calls at once than a process may hold
// connections is served, not told the service is dead; and the forked
// children of one user, each holding all it may, leave the service
// manager and a service answering a process that holds nothing there.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <android-base/unique_fd.h>
#include <android/hidl/base/1.0/IBase.h>
#include <gtest/gtest.h>
#include <hidl/ServiceManagement.h>

#include "hidl_test_support.h"
#include "holding_service_process.h"
#include "hwbinder_wire.h"
#include "peer_process.h"
#include "serving_pool_wire.h"

namespace {

namespace wire = android::hardware::wire;
using namespace std::chrono_literals;
using android::sp;
using android::base::unique_fd;
using android::hardware::Return;
using android::hidl::base::V1_0::IBase;
using qv_hidl_test::ConnectTo;
using qv_hidl_test::PeerProcess;
using qv_hidl_test::Ping;
using qv_hidl_test::DeviceDescriptorLimit;
using qv_hidl_test::GetService;
using qv_hidl_test::HoldingService;
using qv_hidl_test::kDeviceDescriptors;

TEST(HidlServingUsers, MoreCallsAtOnceThanConnectionsAreServed) {
  // 64 threads of this process call one service at once. The service
  // holds the calls until the test lets them go: once 32 wait there (as
  // many connections as one process may hold) and all 64 threads have
  // called, so the calls past 32 meet a service that holds all this
  // process may have.
  constexpr int kThreads = 64;
  qv_hidl_test::ServiceManagerProcess manager(SERVICE_MANAGER_PATH);
  ASSERT_TRUE(manager.ok());
  HoldingService service("holding", 32);
  ASSERT_GT(service.pid(), 0);
  sp<IBase> holding = GetService("holding");
  ASSERT_NE(holding, nullptr);

  std::mutex lock;
  std::condition_variable changed;
  int calling = 0;
  std::vector<std::string> failures(kThreads);
  std::vector<bool> dead(kThreads, false);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      {
        std::lock_guard<std::mutex> hold(lock);
        ++calling;
        changed.notify_all();
      }
      Return<void> called = holding->getHashChain([](const auto&) {});
      if (!called.isOk()) {
        failures[i] = called.description();
        dead[i] = called.isDeadObject();
      }
    });
  }
  EXPECT_TRUE(service.held());
  {
    std::unique_lock<std::mutex> hold(lock);
    EXPECT_TRUE(changed.wait_for(hold, 60s, [&] { return calling == kThreads; }));
  }
  service.release();
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_FALSE(dead[i]) << "call " << i << ": " << failures[i];
    EXPECT_EQ(failures[i], "") << "call " << i;
  }
  // The service lives and is served as before, by this proxy and a new one.
  ASSERT_TRUE(service.alive());
  Return<void> later = holding->getHashChain([](const auto&) {});
  EXPECT_TRUE(later.isOk()) << later.description();
  sp<IBase> again = GetService("holding");
  ASSERT_NE(again, nullptr);
  Return<void> fresh = again->getHashChain([](const auto&) {});
  EXPECT_TRUE(fresh.isOk()) << fresh.description();
}

TEST(HidlServingUsers, ChildrenOfOneUserLeaveRoomForAProcessThatHoldsNothing) {
  // The service manager and a service, each with a device's descriptors;
  // 20 forked children of this process's user take, at both, every
  // connection and death watch they are given.
  constexpr int kChildren = 20;
  constexpr int kTries = 200;
  // Watches each child takes first at each endpoint: at the service
  // manager more than the user may have in all (so its watches meet their
  // bound while its share of connections is still free), at the service
  // none (so its connections meet theirs while its share of watches is).
  constexpr int kFirstWatches[2] = {12, 0};
  qv_hidl_test::ServiceManagerProcess manager(SERVICE_MANAGER_PATH, DeviceDescriptorLimit);
  ASSERT_TRUE(manager.ok());
  HoldingService service("users", 0, DeviceDescriptorLimit);
  ASSERT_GT(service.pid(), 0);
  const std::string endpoints[] = {getenv("QV_HWSERVICEMANAGER"), service.endpoint()};
  std::vector<std::unique_ptr<PeerProcess>> children;
  for (int c = 0; c < kChildren; ++c) {
    children.push_back(std::make_unique<PeerProcess>([&](int control) {
      std::vector<unique_fd> kept;
      for (int at = 0; at < 2; ++at) {
        const std::string& endpoint = endpoints[at];
        // Some watches first (each is a connection until it says it is
        // one), then every connection it is given, then every watch.
        const auto watch = [&](int tries) {
          int64_t taken = 0;
          for (int i = 0; i < tries; ++i) {
            unique_fd fd = ConnectTo(endpoint);
            wire::SendMessage(fd.get(), wire::ControlMessage(wire::kWatch), nullptr, {});
            if (qv_hidl_test::Answer(fd.get()) != wire::kReply) break;
            kept.push_back(std::move(fd));
            ++taken;
          }
          return taken;
        };
        int64_t watches = watch(kFirstWatches[at]);
        int64_t connections = 0;
        for (int i = 0; i < kTries; ++i) {
          unique_fd fd = ConnectTo(endpoint);
          if (Ping(fd.get()) != wire::kReply) break;
          kept.push_back(std::move(fd));
          ++connections;
        }
        watches += watch(kTries);
        PeerProcess::Report(control, connections);
        PeerProcess::Report(control, watches);
      }
      PeerProcess::AwaitGo(control);
    }));
    ASSERT_GT(children.back()->pid(), 0);
  }
  // Connections and watches the children got at each endpoint.
  int64_t connections[2] = {0, 0};
  int64_t watches[2] = {0, 0};
  for (auto& child : children) {
    for (int at = 0; at < 2; ++at) {
      const int64_t got = child->next();
      const int64_t watched = child->next();
      ASSERT_GE(got, 0);
      ASSERT_GE(watched, 0);
      connections[at] += got;
      watches[at] += watched;
    }
  }
  // Each gave the user its share of connections, which its watches took
  // none of (less the few that the service, the manager and this process,
  // all of this user, hold there), and part of its reserve, and no
  // connection past that on its share of watches.
  constexpr int64_t kShare = kDeviceDescriptors / 8;
  constexpr int64_t kReservePart = kDeviceDescriptors / 16;
  constexpr int64_t kOthers = 8;
  for (int at = 0; at < 2; ++at) {
    SCOPED_TRACE(endpoints[at]);
    EXPECT_GE(connections[at], kShare - kOthers);
    EXPECT_LE(connections[at], kShare + kReservePart);
  }

  // This process holds nothing at either: its look-up and calls are
  // answered while every child still holds all it got.
  sp<IBase> users = GetService("users");
  ASSERT_NE(users, nullptr);
  for (int i = 0; i < 3; ++i) {
    Return<void> pinged = users->ping();
    EXPECT_TRUE(pinged.isOk()) << pinged.description();
  }
  for (auto& child : children) EXPECT_EQ(waitpid(child->pid(), nullptr, WNOHANG), 0);
  EXPECT_TRUE(service.alive());
  EXPECT_EQ(waitpid(manager.pid(), nullptr, WNOHANG), 0);
}

}  // namespace
