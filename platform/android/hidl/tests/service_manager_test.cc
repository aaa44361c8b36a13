// The service manager as services, watchers and other processes meet it:
// a service killed is forgotten, its restart found, and a process that
// takes its endpoint's name after it reaches no client; registrants slow
// to tell their interface chain, and a stopped watcher of many
// registrations, hold up no look-up of another service.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <android-base/unique_fd.h>
#include <android/hidl/base/1.0/IBase.h>
#include <android/hidl/manager/1.0/BnHwServiceManager.h>
#include <android/hidl/manager/1.0/IServiceNotification.h>
#include <gtest/gtest.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/ServiceManagement.h>
#include <hwbinder/ProcessState.h>
#include <qv_testing/stopped_process.h>

#include "hidl_test_support.h"
#include "holding_service_process.h"
#include "hwbinder_wire.h"
#include "peer_process.h"
#include "service_manager.h"
#include "slow_registrants.h"
#include "squatter.h"

namespace {

namespace wire = android::hardware::wire;
using android::sp;
using android::base::unique_fd;
using android::hardware::hidl_string;
using android::hardware::hidl_vec;
using android::hardware::Return;
using android::hardware::Void;
using android::hidl::base::V1_0::DebugInfo;
using android::hidl::base::V1_0::IBase;
using android::hidl::manager::V1_0::IServiceNotification;
using qv_hidl_test::DeathNotice;
using qv_hidl_test::GetService;
using qv_hidl_test::HoldingService;
using qv_hidl_test::LookUpAndPing;
using qv_hidl_test::PeerProcess;
using qv_hidl_test::SlowChain;

TEST(HidlServiceManager, ADeadServiceIsForgottenAndItsRestartFound) {
  qv_hidl_test::ServiceManagerProcess manager(SERVICE_MANAGER_PATH);
  ASSERT_TRUE(manager.ok());
  auto first = std::make_unique<HoldingService>("mortal", 0);
  ASSERT_GT(first->pid(), 0);
  ASSERT_NE(GetService("mortal"), nullptr);
  first->kill();
  // Looked up at once: what comes back, if the manager has not heard of
  // the death yet, reaches nothing.
  sp<IBase> atOnce = GetService("mortal");
  if (atOnce != nullptr) {
    Return<void> pinged = atOnce->ping();
    EXPECT_TRUE(pinged.isDeadObject()) << pinged.description();
  }
  // The manager's death link tells it; from then on no service comes back.
  bool forgotten = false;
  for (int look = 0; look < 60000 && !forgotten; ++look) {
    forgotten = GetService("mortal") == nullptr;
    if (!forgotten) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(forgotten) << "the manager still hands out the service of a dead process";
  auto later = LookUpAndPing("mortal");
  EXPECT_EQ(later->next(), 0) << "a fresh process was handed the dead service";

  // Restarted: the new instance is what comes back.
  HoldingService restarted("mortal", 0);
  ASSERT_GT(restarted.pid(), 0);
  sp<IBase> again = GetService("mortal");
  ASSERT_NE(again, nullptr);
  DebugInfo info = {};
  Return<void> asked = again->getDebugInfo([&](const DebugInfo& got) { info = got; });
  ASSERT_TRUE(asked.isOk()) << asked.description();
  EXPECT_EQ(info.pid, restarted.pid());
}

// One thread (a forked child of a threaded test starts none).
std::unique_ptr<PeerProcess> Squatter(const std::string& endpoint) {
  return std::make_unique<PeerProcess>(
      [endpoint](int control) { qv_hidl_test::SquatEndpoint(endpoint, control); });
}

TEST(HidlServiceManager, AProcessThatTakesADeadServicesNameReachesNoClient) {
  qv_hidl_test::ServiceManagerProcess manager(SERVICE_MANAGER_PATH);
  ASSERT_TRUE(manager.ok());
  HoldingService service("taken", 0);
  ASSERT_GT(service.pid(), 0);
  sp<IBase> held = GetService("taken");
  ASSERT_NE(held, nullptr);
  ASSERT_TRUE(held->ping().isOk());
  sp<DeathNotice> notice = new DeathNotice;
  ASSERT_TRUE(held->linkToDeath(notice, 0).withDefault(false));
  const std::string endpoint = service.endpoint();
  service.kill();
  // Its name is free once its process is gone, and anyone can read it in
  // /proc/net/unix.
  auto squatter = Squatter(endpoint);
  ASSERT_EQ(squatter->next(), 1);

  // The proxy this process held, a fresh look-up here and one of a fresh
  // process: none reaches the squatter.
  for (int i = 0; i < 3; ++i) {
    Return<void> pinged = held->ping();
    EXPECT_TRUE(pinged.isDeadObject()) << "ping " << i << ": " << pinged.description();
  }
  sp<IBase> fresh = GetService("taken");
  if (fresh != nullptr) {
    Return<void> pinged = fresh->ping();
    EXPECT_TRUE(pinged.isDeadObject()) << pinged.description();
  }
  auto looker = LookUpAndPing("taken");
  EXPECT_NE(looker->next(), 1) << "a fresh process's ping was answered";
  // Nor does it keep the death from being told.
  EXPECT_TRUE(notice->await());
  squatter->go();
  EXPECT_EQ(squatter->next(), 0) << "messages of clients reached the squatter";
}

// The service manager in a forked process of the test's own, whose seam
// holds a registration of `doomed` once the registrant is linked, until
// its death has been handled (a recipient linked after the manager's is
// told after it). Reports 1 at that hold, then add's answer for `doomed`.
class DoomedRegistrationManager : public qv_hidl::ServiceManager {
 public:
  explicit DoomedRegistrationManager(int control)
      : ServiceManager([control](const sp<IBase>& service, Linked kind) {
          if (kind != Linked::kService || !service->isRemote()) return;
          sp<DeathNotice> handled = new DeathNotice;
          if (!service->linkToDeath(handled, 0).withDefault(false)) return;
          PeerProcess::Report(control, 1);
          handled->await();
        }),
        mControl(control) {}
  Return<bool> add(const hidl_string& name, const sp<IBase>& service) override {
    const bool added = ServiceManager::add(name, service).withDefault(false);
    if (name == "doomed") PeerProcess::Report(mControl, added ? 1 : 0);
    return added;
  }

 private:
  const int mControl;
};

TEST(HidlServiceManager, AServiceThatDiesBeforeItsEntriesAreMadeIsNotRegistered) {
  setenv("QV_HWSERVICEMANAGER", qv_hidl_test::UnusedEndpointName().c_str(), 1);
  // Forked before this process starts any thread of its own.
  PeerProcess manager([](int control) {
    using android::hardware::ProcessState;
    if (!ProcessState::initWithEndpointName(android::hardware::serviceManagerEndpoint())) return;
    sp<DoomedRegistrationManager> registry = new DoomedRegistrationManager(control);
    ProcessState::self()->setContextObject(
        new android::hidl::manager::V1_0::BnHwServiceManager(registry));
    ProcessState::self()->startThreadPool();
    PeerProcess::Report(control, 0);
    PeerProcess::AwaitGo(control);
  });
  ASSERT_EQ(manager.next(), 0) << "serving";
  PeerProcess registrant([](int control) {
    if (android::hardware::configureRpcThreadpool(1, false) != android::OK) return;
    auto services = android::hardware::defaultServiceManager();
    sp<IBase> service = new IBase;
    PeerProcess::Report(control,
                        services != nullptr && services->add("doomed", service).withDefault(false));
  });
  ASSERT_EQ(manager.next(), 1) << "the registrant was linked";
  // It dies now, between its link and its entries; the manager hears of
  // it (its reaper runs) before it makes them.
  registrant.kill();
  EXPECT_EQ(manager.next(), 0) << "add was true for a service that died before its entries";
  EXPECT_EQ(GetService("doomed"), nullptr)
      << "the manager hands out a service that died before its entries were made";
}

class Notices : public IServiceNotification {
 public:
  Return<void> onRegistration(const hidl_string&, const hidl_string&, bool) override {
    return Void();
  }
};

// The service manager in a forked process of the test's own, counting the
// death links it makes to watchers; reports 0 once it serves, then, at
// each go, the links made so far.
std::unique_ptr<PeerProcess> WatcherLinkCountingManager() {
  setenv("QV_HWSERVICEMANAGER", qv_hidl_test::UnusedEndpointName().c_str(), 1);
  // Forked before this process starts any thread of its own.
  return std::make_unique<PeerProcess>([](int control) {
    using android::hardware::ProcessState;
    if (!ProcessState::initWithEndpointName(android::hardware::serviceManagerEndpoint())) return;
    static std::atomic<int64_t> links{0};
    sp<qv_hidl::ServiceManager> registry =
        new qv_hidl::ServiceManager([](const sp<IBase>&, qv_hidl::ServiceManager::Linked kind) {
          if (kind == qv_hidl::ServiceManager::Linked::kWatcher) ++links;
        });
    ProcessState::self()->setContextObject(
        new android::hidl::manager::V1_0::BnHwServiceManager(registry));
    ProcessState::self()->startThreadPool();
    PeerProcess::Report(control, 0);
    for (;;) {
      PeerProcess::AwaitGo(control);
      PeerProcess::Report(control, links);
    }
  });
}

TEST(HidlServiceManager, ACallbackIsLinkedToItsWatchersDeathOnceHoweverOftenItWatches) {
  constexpr int kRepeats = 20;
  auto manager = WatcherLinkCountingManager();
  ASSERT_EQ(manager->next(), 0) << "serving";
  PeerProcess watcher([](int control) {
    if (android::hardware::configureRpcThreadpool(1, false) != android::OK) return;
    auto services = android::hardware::defaultServiceManager();
    if (services == nullptr) return;
    sp<IServiceNotification> repeated = new Notices, once = new Notices;
    int64_t watching = 0;
    for (int i = 0; i < kRepeats; ++i) {
      if (services->registerForNotifications(IBase::descriptor, "repeated", repeated)
              .withDefault(false)) {
        ++watching;
      }
    }
    if (services->registerForNotifications(IBase::descriptor, "repeated", once)
            .withDefault(false)) {
      ++watching;
    }
    PeerProcess::Report(control, watching);
  });
  ASSERT_EQ(watcher.next(), kRepeats + 1) << "every watch taken";
  manager->go();
  EXPECT_EQ(manager->next(), 2) << "death links of two callbacks";
}

TEST(HidlServiceManager, RegistrantsSlowToTellTheirChainHoldUpNoLookUp) {
  // More registrations at once than the manager has serving threads (4),
  // each of whose chain is told only after the look-up came back.
  constexpr int kSlow = 6;
  qv_hidl_test::ServiceManagerProcess manager(SERVICE_MANAGER_PATH);
  ASSERT_TRUE(manager.ok());
  HoldingService idle("idle", 0);
  ASSERT_GT(idle.pid(), 0);
  std::vector<std::unique_ptr<PeerProcess>> registrants;
  for (int i = 0; i < kSlow; ++i) {
    registrants.push_back(std::make_unique<PeerProcess>([i](int control) {
      if (android::hardware::configureRpcThreadpool(2, false) != android::OK) return;
      sp<IBase> slow = new SlowChain(control);
      auto services = android::hardware::defaultServiceManager();
      const bool added = services != nullptr &&
                         services->add("slow" + std::to_string(i), slow).withDefault(false);
      PeerProcess::Report(control, added ? 1 : 0);
    }));
    ASSERT_GT(registrants.back()->pid(), 0);
  }
  for (auto& registrant : registrants) {
    ASSERT_EQ(registrant->next(), qv_hidl_test::kChainAsked);
  }
  auto looker = LookUpAndPing("idle");
  EXPECT_EQ(looker->next(), 1);
  for (auto& registrant : registrants) {
    EXPECT_FALSE(registrant->reported()) << "a registration ended before the look-up came back";
  }
  // Told now: each registers.
  for (auto& registrant : registrants) registrant->go();
  for (auto& registrant : registrants) EXPECT_EQ(registrant->next(), 1) << "registered";
}

TEST(HidlServiceManager, AStoppedWatcherHoldsUpNoRegistrationNorLookUp) {
  // Registrations under a stopped watcher's name, from threads enough to
  // take every one of the manager's serving threads, until far more
  // notices than fit in its socket have been sent.
  constexpr int kThreads = 8;
  constexpr int kEach = 63;
  qv_hidl_test::ServiceManagerProcess manager(SERVICE_MANAGER_PATH);
  ASSERT_TRUE(manager.ok());
  HoldingService idle("idle", 0);
  ASSERT_GT(idle.pid(), 0);
  PeerProcess watcher([](int control) {
    if (android::hardware::configureRpcThreadpool(1, false) != android::OK) return;
    auto services = android::hardware::defaultServiceManager();
    sp<IServiceNotification> notices = new Notices;
    PeerProcess::Report(control, services != nullptr &&
                                     services->registerForNotifications(IBase::descriptor,
                                                                        "crowded", notices)
                                         .withDefault(false));
    PeerProcess::AwaitGo(control);
  });
  ASSERT_EQ(watcher.next(), 1);
  ASSERT_TRUE(qv_testing::stop_process(watcher.pid()));

  PeerProcess registrant([](int control) {
    if (android::hardware::configureRpcThreadpool(4, false) != android::OK) return;
    auto services = android::hardware::defaultServiceManager();
    if (services == nullptr) return;
    sp<IBase> service = new IBase;
    std::atomic<int64_t> added{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) {
          if (services->add("crowded", service).withDefault(false)) ++added;
        }
      });
    }
    for (std::thread& t : threads) t.join();
    PeerProcess::Report(control, added);
  });
  EXPECT_EQ(registrant.next(), kThreads * kEach);
  auto looker = LookUpAndPing("idle");
  EXPECT_EQ(looker->next(), 1);
  EXPECT_TRUE(qv_testing::stop_process(watcher.pid())) << "the watcher ran meanwhile";
  kill(watcher.pid(), SIGCONT);
}

}  // namespace
