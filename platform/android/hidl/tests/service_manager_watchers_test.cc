// The service manager's notices as watchers that do not read meet them: a
// stopped process that watches one name many times costs an honest
// registration of that name no more than the manager's own bounds of one
// registration, and stopped processes of many callbacks each lose every
// watch at the first notice they do not take.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <android/hidl/base/1.0/IBase.h>
#include <android/hidl/manager/1.0/IServiceNotification.h>
#include <gtest/gtest.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/ServiceManagement.h>
#include <qv_testing/stopped_process.h>

#include "hidl_test_support.h"
#include "peer_process.h"
#include "service_manager.h"

namespace {

using android::sp;
using android::hardware::hidl_string;
using android::hardware::Return;
using android::hardware::Void;
using android::hidl::base::V1_0::IBase;
using android::hidl::manager::V1_0::IServiceNotification;
using qv_hidl::ServiceManager;
using qv_hidl_test::PeerProcess;

class Notices : public IServiceNotification {
 public:
  Return<void> onRegistration(const hidl_string&, const hidl_string&, bool) override {
    return Void();
  }
};

// Counts the notices of all of a process's callbacks, and reports the
// count once it reaches `all`.
class CountedNotices : public IServiceNotification {
 public:
  CountedNotices(std::shared_ptr<std::atomic<int>> heard, int all, int control)
      : mHeard(std::move(heard)), mAll(all), mControl(control) {}
  Return<void> onRegistration(const hidl_string&, const hidl_string&, bool) override {
    if (++*mHeard == mAll) PeerProcess::Report(mControl, mAll);
    return Void();
  }

 private:
  const std::shared_ptr<std::atomic<int>> mHeard;
  const int mAll;
  const int mControl;
};

// What one registration may cost its registrant at most, whoever watches:
// the manager's bounds on its calls into others for it (the registrant's
// chain, its death link, and one notice that is not taken).
constexpr auto kOneRegistration =
    ServiceManager::kChainBound + ServiceManager::kLinkBound + ServiceManager::kNoticeBound;

TEST(HidlServiceManagerWatchers, AStoppedWatcherThatRepeatsItselfHoldsUpNoRegistration) {
  // One callback, watching one name again and again.
  constexpr int kWatches = 2000;
  qv_hidl_test::ServiceManagerProcess manager(SERVICE_MANAGER_PATH);
  ASSERT_TRUE(manager.ok());
  PeerProcess watcher([](int control) {
    if (android::hardware::configureRpcThreadpool(1, false) != android::OK) return;
    auto services = android::hardware::defaultServiceManager();
    if (services == nullptr) return;
    sp<IServiceNotification> notices = new Notices;
    int64_t watching = 0;
    for (int i = 0; i < kWatches; ++i) {
      if (services->registerForNotifications(IBase::descriptor, "repeated", notices)
              .withDefault(false)) {
        ++watching;
      }
    }
    PeerProcess::Report(control, watching);
    PeerProcess::AwaitGo(control);
  });
  ASSERT_EQ(watcher.next(), kWatches);
  ASSERT_TRUE(qv_testing::stop_process(watcher.pid()));

  PeerProcess registrant([](int control) {
    if (android::hardware::configureRpcThreadpool(1, false) != android::OK) return;
    auto services = android::hardware::defaultServiceManager();
    sp<IBase> service = new IBase;
    PeerProcess::Report(control, services != nullptr &&
                                     services->add("repeated", service).withDefault(false));
  });
  ASSERT_TRUE(registrant.reported(kOneRegistration))
      << "the registration was held past " << kOneRegistration.count()
      << " s by the watches of one stopped process";
  EXPECT_EQ(registrant.next(), 1) << "registered";
  EXPECT_TRUE(qv_testing::stop_process(watcher.pid())) << "the watcher ran meanwhile";
  kill(watcher.pid(), SIGCONT);
}

TEST(HidlServiceManagerWatchers, AStoppedProcessLosesEveryWatchAtTheFirstNoticeItDoesNotTake) {
  // Stopped processes, each watching one name with callbacks of its own,
  // and registrations of that name until far more notices than fit in a
  // socket went to each (one per callback and registration).
  constexpr int kProcesses = 12;
  constexpr int kCallbacks = 8;
  constexpr int kRegistrations = 64;
  qv_hidl_test::ServiceManagerProcess manager(SERVICE_MANAGER_PATH);
  ASSERT_TRUE(manager.ok());
  std::vector<std::unique_ptr<PeerProcess>> watchers;
  for (int p = 0; p < kProcesses; ++p) {
    watchers.push_back(std::make_unique<PeerProcess>([](int control) {
      if (android::hardware::configureRpcThreadpool(1, false) != android::OK) return;
      auto services = android::hardware::defaultServiceManager();
      if (services == nullptr) return;
      std::vector<sp<IServiceNotification>> callbacks;
      int64_t watching = 0;
      for (int c = 0; c < kCallbacks; ++c) {
        callbacks.push_back(new Notices);
        if (services->registerForNotifications(IBase::descriptor, "unread", callbacks.back())
                .withDefault(false)) {
          ++watching;
        }
      }
      PeerProcess::Report(control, watching);
      PeerProcess::AwaitGo(control);
    }));
    ASSERT_EQ(watchers.back()->next(), kCallbacks);
  }
  for (auto& watcher : watchers) ASSERT_TRUE(qv_testing::stop_process(watcher->pid()));
  // A process that reads, watching after them: it hears of every
  // registration, and reports once it has.
  PeerProcess reader([](int control) {
    if (android::hardware::configureRpcThreadpool(1, false) != android::OK) return;
    auto services = android::hardware::defaultServiceManager();
    if (services == nullptr) return;
    auto heard = std::make_shared<std::atomic<int>>(0);
    std::vector<sp<IServiceNotification>> callbacks;
    for (int c = 0; c < kCallbacks; ++c) {
      callbacks.push_back(new CountedNotices(heard, kRegistrations * kCallbacks, control));
      if (!services->registerForNotifications(IBase::descriptor, "unread", callbacks.back())
               .withDefault(false)) {
        return;
      }
    }
    PeerProcess::Report(control, 0);
    PeerProcess::AwaitGo(control);
  });
  ASSERT_EQ(reader.next(), 0) << "watching";
  // The manager holds a death link (a descriptor) per callback watching.
  const size_t watched = qv_hidl_test::OpenDescriptors(manager.pid());

  PeerProcess registrant([](int control) {
    if (android::hardware::configureRpcThreadpool(1, false) != android::OK) return;
    auto services = android::hardware::defaultServiceManager();
    if (services == nullptr) return;
    sp<IBase> service = new IBase;
    int64_t added = 0;
    for (int i = 0; i < kRegistrations; ++i) {
      if (services->add("unread", service).withDefault(false)) ++added;
    }
    PeerProcess::Report(control, added);
  });
  EXPECT_EQ(registrant.next(), kRegistrations) << "registered";
  // Each process lost every watch (and the manager its links to them): no
  // later registration waits on them. What the registrant holds there
  // (its death link, its connections) is far less than one process's
  // callbacks.
  constexpr size_t kRegistrantHolds = kCallbacks;
  const size_t left = qv_hidl_test::OpenDescriptors(manager.pid());
  EXPECT_LE(left + kProcesses * kCallbacks, watched + kRegistrantHolds)
      << "the manager still watches callbacks of processes that did not take a notice";
  // Every notice went to the process that reads (sent before each add
  // returned; the limit is on its own handling of them).
  ASSERT_TRUE(reader.reported(kOneRegistration)) << "the reader lost notices";
  EXPECT_EQ(reader.next(), kRegistrations * kCallbacks);
  for (auto& watcher : watchers) {
    EXPECT_TRUE(qv_testing::stop_process(watcher->pid())) << "a watcher ran meanwhile";
    kill(watcher->pid(), SIGCONT);
  }
}

}  // namespace
