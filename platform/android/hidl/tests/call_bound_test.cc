// A bounded call as a process that does not read meets it: the bound is
// the whole call's, also when the send is what runs out of it.
#include <signal.h>

#include <algorithm>
#include <chrono>

#include <android/hidl/base/1.0/IBase.h>
#include <gtest/gtest.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/ServiceManagement.h>
#include <hwbinder/CallBound.h>
#include <qv_testing/stopped_process.h>

#include "hidl_test_support.h"
#include "peer_process.h"

namespace {

using android::sp;
using android::hardware::Return;
using android::hardware::ScopedCallBound;
using android::hidl::base::V1_0::IBase;
using qv_hidl_test::PeerProcess;

TEST(HidlCallBound, ACallWhoseSendRunsOutEndsWithinItsBound) {
  constexpr std::chrono::seconds kBound{4};
  qv_hidl_test::ServiceManagerProcess manager(SERVICE_MANAGER_PATH);
  ASSERT_TRUE(manager.ok());
  PeerProcess service([](int control) {
    if (android::hardware::configureRpcThreadpool(1, false) != android::OK) return;
    auto services = android::hardware::defaultServiceManager();
    sp<IBase> object = new IBase;
    PeerProcess::Report(control, services != nullptr &&
                                     services->add("unread", object).withDefault(false));
    PeerProcess::AwaitGo(control);
  });
  ASSERT_EQ(service.next(), 1) << "registered";
  auto services = android::hardware::defaultServiceManager();
  ASSERT_NE(services, nullptr);
  sp<IBase> unread = services->get(IBase::descriptor, "unread").withDefault(nullptr);
  ASSERT_NE(unread, nullptr);
  ASSERT_TRUE(unread->ping().isOk());
  ASSERT_TRUE(qv_testing::stop_process(service.pid()));

  // One-way calls until one finds its socket full: it waits for room, and
  // then for a refusal the process might have sent, within its bound.
  constexpr int kEnoughToFill = 100000;
  auto longest = std::chrono::steady_clock::duration::zero();
  bool ranOut = false;
  for (int i = 0; i < kEnoughToFill && !ranOut; ++i) {
    const auto start = std::chrono::steady_clock::now();
    ScopedCallBound bound(kBound);
    Return<void> sent = unread->notifySyspropsChanged();
    longest = std::max(longest, std::chrono::steady_clock::now() - start);
    ranOut = !sent.isOk();
    if (ranOut) {
      EXPECT_EQ(sent.status().transactionError(), android::TIMED_OUT) << sent.description();
    }
  }
  ASSERT_TRUE(ranOut) << "the socket never filled";
  // Far from twice the bound, which a second full wait after the send
  // would cost.
  using std::chrono::milliseconds;
  EXPECT_LT(std::chrono::duration_cast<milliseconds>(longest).count(),
            milliseconds(kBound * 3 / 2).count())
      << "ms: the bound was waited for again after the send";
  EXPECT_TRUE(qv_testing::stop_process(service.pid())) << "the service ran meanwhile";
  kill(service.pid(), SIGCONT);
}

}  // namespace
