// The service manager as processes come and go for a long time: services
// registered and killed, each replaced by the next before or after its
// death is handled, and watchers killed. Once they are gone the manager's
// descriptors and its runtime's records of endpoints are where they were
// before the first came.
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <android/hidl/base/1.0/IBase.h>
#include <android/hidl/manager/1.0/BnHwServiceManager.h>
#include <android/hidl/manager/1.0/IServiceNotification.h>
#include <gtest/gtest.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/ServiceManagement.h>
#include <hwbinder/ProcessState.h>

#include "hidl_test_support.h"
#include "peer_process.h"
#include "service_manager.h"
#include "transport_state.h"

namespace {

using android::sp;
using android::hardware::hidl_string;
using android::hardware::Return;
using android::hardware::Void;
using android::hidl::base::V1_0::IBase;
using android::hidl::manager::V1_0::IServiceNotification;
using qv_hidl_test::PeerProcess;

// What this process's runtime keeps per endpoint it calls, and per proxy.
int64_t EndpointRecords() {
  android::hardware::TransportState& state = android::hardware::Transport();
  std::lock_guard<std::mutex> lock(state.lock);
  return static_cast<int64_t>(state.proxies.size() + state.endpoints.size());
}

// The service manager's registry in a forked process of the test's own,
// which reports its runtime's records of endpoints at each go.
class Manager {
 public:
  Manager() {
    setenv("QV_HWSERVICEMANAGER", qv_hidl_test::UnusedEndpointName().c_str(), 1);
    mProcess = std::make_unique<PeerProcess>([](int control) {
      using android::hardware::ProcessState;
      if (!ProcessState::initWithEndpointName(android::hardware::serviceManagerEndpoint())) return;
      sp<qv_hidl::ServiceManager> registry = new qv_hidl::ServiceManager;
      ProcessState::self()->setContextObject(
          new android::hidl::manager::V1_0::BnHwServiceManager(registry));
      ProcessState::self()->startThreadPool();
      for (;;) {
        PeerProcess::Report(control, EndpointRecords());
        PeerProcess::AwaitGo(control);
      }
    });
    mRecords = mProcess->next();
  }
  pid_t pid() const { return mProcess->pid(); }
  int64_t records() {
    mProcess->go();
    return mRecords = mProcess->next();
  }
  int64_t lastRecords() const { return mRecords; }

 private:
  std::unique_ptr<PeerProcess> mProcess;
  int64_t mRecords = -1;
};

class Notices : public IServiceNotification {
 public:
  Return<void> onRegistration(const hidl_string&, const hidl_string&, bool) override {
    return Void();
  }
};

// A process that registers a service under `name`, or watches it (nobody
// registers it), and stays until it is killed; reports 1 once its call
// succeeded.
std::unique_ptr<PeerProcess> Registrant(const std::string& name, bool watch) {
  return std::make_unique<PeerProcess>([name, watch](int control) {
    if (android::hardware::configureRpcThreadpool(1, false) != android::OK) return;
    auto services = android::hardware::defaultServiceManager();
    if (services == nullptr) return;
    const bool done =
        watch ? services->registerForNotifications(IBase::descriptor, name, new Notices)
                    .withDefault(false)
              : services->add(name, new IBase).withDefault(false);
    PeerProcess::Report(control, done ? 1 : 0);
  });
}

// Cycles of one name, one process after another, every one killed at
// the end; the cycles done before one failed.
int64_t Cycle(const std::string& name, int cycles, bool watch, bool killAfterNext) {
  std::unique_ptr<PeerProcess> previous;
  for (int i = 0; i < cycles; ++i) {
    auto current = Registrant(name, watch);
    if (current->next() != 1) return i;
    if (killAfterNext) {
      previous.reset();
      previous = std::move(current);
    }
  }
  return cycles;
}

TEST(HidlServiceManagerCycles, WhatProcessesThatCameAndWentLeftIsLetGo) {
  // Cycles in lanes of their own names at once, each one process after
  // another; a lane is a process, as a registrant is forked from one
  // that runs no thread of its own.
  constexpr int kCycles = 200;
  constexpr int kLanes = 8;
  struct Case {
    const char* what;
    // Watches a name nobody registers, rather than registering one.
    bool watch;
    // Killed once the next one registered (its entry replaced while it
    // lived), or at once (the next one's registration races the manager's
    // handling of its death).
    bool killAfterNext;
  };
  const Case cases[] = {
      {"services replaced while they live, then killed", false, true},
      {"services killed, the next registered at once", false, false},
      {"watchers killed", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Manager manager;
    ASSERT_GT(manager.pid(), 0);
    const int64_t records = manager.lastRecords();
    const size_t descriptors = qv_hidl_test::OpenDescriptors(manager.pid());
    std::vector<std::unique_ptr<PeerProcess>> lanes;
    for (int lane = 0; lane < kLanes; ++lane) {
      lanes.push_back(std::make_unique<PeerProcess>([&c, lane](int control) {
        PeerProcess::Report(control, Cycle("cycled" + std::to_string(lane), kCycles / kLanes,
                                           c.watch, c.killAfterNext));
      }));
    }
    for (auto& lane : lanes) EXPECT_EQ(lane->next(), kCycles / kLanes) << "cycles done";
    lanes.clear();
    // The manager lets go of the last of them once it has handled their
    // deaths, which it does in its own time.
    bool back = false;
    for (int look = 0; look < 6000 && !back; ++look) {
      back = manager.records() == records &&
             qv_hidl_test::OpenDescriptors(manager.pid()) == descriptors;
      if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(back) << "the manager keeps " << manager.lastRecords() - records
                      << " records of endpoints and "
                      << static_cast<int64_t>(qv_hidl_test::OpenDescriptors(manager.pid())) -
                             static_cast<int64_t>(descriptors)
                      << " descriptors more than before";
  }
}

}  // namespace
