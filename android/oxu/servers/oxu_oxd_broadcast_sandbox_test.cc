// The real daemon in the device sandbox: dropbox broadcasts reach a forked
// worker that parses them.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <device_sandbox/device_sandbox.h>
#include <gtest/gtest.h>

#include "oxd_sandbox_test_support.h"
#include "oxu_test_clients.h"

namespace {

using namespace oxd_sandbox;

class OxdBroadcast : public ::testing::Test {
 protected:
  // Each test calls this first, since the sandbox needs its properties when it is built. The
  // exception root is prepared before the daemon starts, and the wait for "free" keeps a test from
  // sending before the daemon reports that state.
  void Start(std::vector<std::pair<std::string, std::string>> properties) {
    DeviceSandboxOptions options;
    options.properties = std::move(properties);
    options.properties.push_back({"ro.vendor.oxu.basic", "yes"});
    box_.emplace(DeviceOptions(options));
    ASSERT_TRUE(box_->ok()) << box_->error();
    ASSERT_TRUE(PlantUnusableExceptionRoot(*box_));
    daemon_ = box_->Start(DaemonArgv(OXU_OXD_PATH));
    ASSERT_GT(daemon_, 0);
    ASSERT_TRUE(box_->WaitForProperty("vendor.debug.qrn.oxu.status64", "free", kWait));
  }
  bool Send(const std::string& tag, const std::string& time) {
    // Carries the result out of the lambda; it stays false unless the call in there succeeds.
    bool sent = false;
    box_->InNetworkNamespace([&] { sent = oxu_test::SendBroadcast(tag, time); });
    return sent;
  }

  std::optional<DeviceSandbox> box_;
  pid_t daemon_ = -1;
};

TEST_F(OxdBroadcast, MessagesAreParsedByAWorker) {
  Start({});
  struct Case {
    const char* tag;
    const char* time;
    const char* log;
  };
  // The last row has an empty time and expects an empty tag too. That is what the parser gives for
  // a message without "@", where the class comes from the whole text.
  const Case cases[] = {
      {"data_app_anr", "2026-12-14 09:40:12",
       "tag 'data_app_anr' time '2026-12-14 09:40:12' class 8"},
      {"system_server_watchdog", "2026-12-14 09:41:00",
       "tag 'system_server_watchdog' time '2026-12-14 09:41:00' class 5"},
      {"system_app_native_crash", "t1", "tag 'system_app_native_crash' time 't1' class 0"},
      {"system_server_anr", "", "tag '' time '' class 8"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Send(c.tag, c.time)) << c.tag;
    EXPECT_TRUE(box_->WaitForLog(c.log, kWait)) << c.tag << "\n" << box_->Log();
  }
  // Without the exception root folder the worker cannot open a package and stops.
  EXPECT_TRUE(box_->WaitForLog("broadcast_handle_request: cannot open the package", kWait));
}

TEST_F(OxdBroadcast, NativeCrashTagsGoToTheCorePathWhenDirect) {
  // The property is passed to Start so that it is in place before the daemon runs.
  Start({{"persist.vendor.oxuv.core.direct", "enable"}});
  ASSERT_TRUE(Send("SYSTEM_TOMBSTONE", "t"));
  EXPECT_TRUE(box_->WaitForLog("SYSTEM_TOMBSTONE left to the core path", kWait));
}

TEST_F(OxdBroadcast, EmptyMessagesProduceNothingAndServingGoesOn) {
  Start({});
  {
    // The inner scope closes the connection without a byte sent, so the daemon meets the end of
    // the data at once instead of a time-out.
    unique_fd fd = box_->ConnectLocal("com.qrn.oxu.oxd_broadcast");
    ASSERT_GE(fd, 0);
  }
  ASSERT_TRUE(box_->WaitForLog("broadcast_handle_request: empty broadcast", kWait));
  // A sender that stays silent is given up after the read time-out.
  unique_fd silent = box_->ConnectLocal("com.qrn.oxu.oxd_broadcast");
  // This descriptor stays open until the test ends, so the broadcast below is served while the
  // silent sender is still connected.
  ASSERT_GE(silent, 0);
  ASSERT_TRUE(box_->WaitForLog("read broadcast_fd fail", kWait));
  ASSERT_TRUE(Send("data_app_crash", "t2"));
  EXPECT_TRUE(box_->WaitForLog("tag 'data_app_crash' time 't2' class 4", kWait));
  // Signal 0 delivers nothing and only checks that the process still exists.
  EXPECT_EQ(kill(daemon_, 0), 0);
}

}  // namespace
