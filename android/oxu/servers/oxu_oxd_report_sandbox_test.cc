// The real daemon in the device sandbox: reports on the exception report
// socket reach a forked worker, which answers them or refuses them.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <device_sandbox/device_sandbox.h>
#include <gtest/gtest.h>

#include "liboxd.h"
#include "oxd_sandbox_test_support.h"
#include "oxu_test_clients.h"

namespace {

using namespace oxd_sandbox;

class OxdReport : public ::testing::Test {
 protected:
  // Exp level 4 lets every report kind through the filter.
  void SetUp() override {
    DeviceSandboxOptions options;
    options.properties = {{"persist.vendor.qrn.oxu.explevel", "4"}};
    Start(options);
  }
  // prepare runs in the new sandbox before the daemon starts.
  void Start(const DeviceSandboxOptions& options,
             const std::function<void(DeviceSandbox&)>& prepare = {}) {
    box_.emplace(DeviceOptions(options));
    ASSERT_TRUE(box_->ok()) << box_->error();
    ASSERT_TRUE(PlantUnusableExceptionRoot(*box_));
    if (prepare) prepare(*box_);
    daemon_ = box_->Start(DaemonArgv(OXU_OXD_PATH));
    ASSERT_GT(daemon_, 0);
    ASSERT_TRUE(box_->WaitForProperty("vendor.debug.qrn.oxu.status64", "free", kWait));
  }

  oxu_test::ReportOutcome Send(const oxu_test::Report& report) {
    oxu_test::ReportOutcome outcome;
    box_->InNetworkNamespace(
        [&] { outcome = oxu_test::SendReport(oxu_get_ps_socket_server_name(-1), report); });
    return outcome;
  }

  // Sends raw bytes, ends the sending side; true when a reply came.
  bool SendRaw(const void* bytes, size_t len) {
    unique_fd fd = box_->ConnectLocal(oxu_get_ps_socket_server_name(-1));
    if (fd < 0) return false;
    oxu_test::WriteFully(fd.get(), bytes, len);
    shutdown(fd.get(), SHUT_WR);
    oxd_cmd_record reply = {};
    return oxu_test::ReadFully(fd.get(), &reply, sizeof(reply)) == sizeof(reply);
  }

  std::optional<DeviceSandbox> box_;
  pid_t daemon_ = -1;
};

TEST_F(OxdReport, ReportsReachTheWorkerAndAreAnswered) {
  struct Case {
    const char* what;
    oxu_test::Report report;
    bool answered;
    std::string log;
  };
  // Reports are named by the support library's name of their severity and
  // class.
  const Case cases[] = {
      {"exception of class 12", {12, 321, 12, 0, "", "", {}}, true,
       std::string("Exception '") + oxu_get_exp_name(1, 12) + "' raised"},
      {"class 4 kind 12 reads the name only", {12, 322, 4, 0, "com.example.app", "", {}}, true,
       "read processName success [com.example.app]"},
      {"class 4 kind 11 reads the trace too",
       {11, 323, 4, 0, "com.example.fatal", "java.lang.Error at Foo", {}}, true,
       "read crashTrace success"},
      {"manual package without a process", {14, 0, 13, 0, "", "", {}}, true, "DB Dump indicated"},
      {"modem warning", {13, 0, 10, 0, "", "", {}}, true,
       std::string("'") + oxu_get_exp_name(2, 10) + "' raised"},
      {"a core dump asked for on a user build without the setting is not made", {12, 324, 1001, 0x2000, "", "", {}}, true,
       "Can't manual coredump"},
      {"class 8 with a 129-byte name is refused", {12, 325, 8, 0, std::string(129, 'n'), "", {}},
       false, "read processName failed"},
  };
  for (const Case& c : cases) {
    oxu_test::ReportOutcome outcome = Send(c.report);
    ASSERT_EQ(outcome.done.has_value(), c.answered) << c.what;
    if (outcome.done) {
      EXPECT_EQ(outcome.done->cmd_type, 2u) << c.what;
      EXPECT_EQ(outcome.done->cmd, 16u) << c.what;
      EXPECT_EQ(outcome.done->seq, 0u) << c.what;
      EXPECT_EQ(outcome.done->arg, 0u) << c.what;
    }
    EXPECT_TRUE(box_->WaitForLog(c.log, kWait)) << c.what << "\n" << box_->Log();
  }
  // Without the exception root folder no main file opens: every dump says so.
  EXPECT_NE(box_->Log().find("fail open main file"), std::string::npos);
}

// A camera HAL's report tells the driver that a dump is under way.
TEST_F(OxdReport, CameraHalReportNotifiesTheDriver) {
  ASSERT_TRUE(Send({12, 500, 4, 0, "/vendor/bin/hw/camerahalserver", "", {}}).done.has_value());
  std::string requests;
  box_->ReadFile("/dev/__nodes__/dev/oxd_requests.log", &requests);
  EXPECT_NE(requests.find("/dev/oxd0 0x80047015 01000000\n"), std::string::npos) << requests;
}

// On customer user builds a client outside the system folders is refused
// while SELinux is permissive; the refusal is still answered.
TEST_F(OxdReport, ClientCheckOnCustomerUserBuilds) {
  struct Case {
    const char* selinux;
    bool refused;
  };
  for (const Case& c : {Case{"permissive", true}, Case{"enforcing", false}}) {
    DeviceSandboxOptions options;
    options.selinux = c.selinux;
    options.properties = {{"ro.build.type", "user"}, {"ro.vendor.oxu.customer", "1"}};
    Start(options);
    ASSERT_TRUE(Send({12, 600, 12, 0, "", "", {}}).done.has_value()) << c.selinux;
    // The reply follows the dump attempt, so its log line is already there.
    const std::string raised = std::string("'") + oxu_get_exp_name(1, 12) + "' raised";
    EXPECT_EQ(box_->Log().find(raised) == std::string::npos, c.refused)
        << c.selinux;
    EXPECT_EQ(box_->Log().find("handle_ind_cmd: client check failed!") != std::string::npos,
              c.refused)
        << c.selinux;
  }
}

// The third-party filter: an app running with the untrusted application
// label (from the sandbox's label files) is skipped unless its package is
// on the prebuilt list the daemon copies from the platform's package list.
TEST_F(OxdReport, UntrustedThirdPartyAppsAreSkipped) {
  // App processes whose command lines name their packages as apps' do, all
  // running with the untrusted application label.
  struct App {
    const char* package;
    bool skipped;
    pid_t pid;
  } apps[] = {{"com.third.party", true, -1},
              {"com.vendor.camera", false, -1},
              {"com.evil.com.vendor.camera", true, -1}};  // a name that only contains it
  Start({}, [&](DeviceSandbox& box) {
    ASSERT_TRUE(box.Run({"mkdir", "-p", "/data/system", "/data/dumpsys", "/system/bin",
                         "/sys/fs/selinux/__labels__"})
                    .exited_ok());
    ASSERT_TRUE(box.WriteFile("/data/system/packages.list",
                              "com.vendor.camera 10050 0 /data/user/0/com.vendor.camera "
                              "platform:privapp 3003\n"));
    for (App& app : apps) {
      // Found through PATH, so the command line is the bare package name, as
      // an app's is.
      ASSERT_TRUE(box.Run({"cp", "/bin/sleep", std::string("/system/bin/") + app.package})
                      .exited_ok());
      app.pid = box.Start({app.package, "600"});  // returns once executed
      ASSERT_GT(app.pid, 0);
      ASSERT_TRUE(box.WriteFile("/sys/fs/selinux/__labels__/" + std::to_string(app.pid),
                                "u:r:untrusted_app:s0:c512,c768\n"));
    }
  });
  for (const App& app : apps) {
    const size_t before = Count(box_->Log(), "Skipped - do not care third party apk");
    ASSERT_TRUE(Send({12, static_cast<uint32_t>(app.pid), 4, 0, app.package, "", {}})
                    .done.has_value())
        << app.package;
    // The reply follows the check, so its line is already there.
    EXPECT_EQ(Count(box_->Log(), "Skipped - do not care third party apk") - before,
              app.skipped ? 1u : 0u)
        << app.package << "\n" << box_->Log();
  }
}

TEST_F(OxdReport, MalformedRequestsGetNoReplyAndServingGoesOn) {
  oxd_cmd_record wrong_type = {3, 12, 1, 12, 0, 0};
  EXPECT_FALSE(SendRaw(&wrong_type, sizeof(wrong_type)));
  EXPECT_TRUE(box_->WaitForLog("not support the command type", kWait));
  oxd_cmd_record record = {2, 12, 1, 12, 0, 0};
  EXPECT_FALSE(SendRaw(&record, 10));  // short record
  EXPECT_TRUE(box_->WaitForLog("oxd_process_worker: read failed", kWait));
  oxd_cmd_record named = {2, 12, 1, 4, 20, 0};
  std::string bytes(reinterpret_cast<const char*>(&named), sizeof(named));
  bytes += "short";  // 5 of the 20 announced name bytes
  EXPECT_FALSE(SendRaw(bytes.data(), bytes.size()));
  EXPECT_TRUE(box_->WaitForLog("read processName failed", kWait));
  oxd_cmd_record fatal = {2, 11, 1, 4, 3, 0};
  bytes.assign(reinterpret_cast<const char*>(&fatal), sizeof(fatal));
  bytes += "app";
  oxd_cmd_record second = {2, 11, 1, 4, 40000, 0};  // trace longer than 32768
  bytes.append(reinterpret_cast<const char*>(&second), sizeof(second));
  EXPECT_FALSE(SendRaw(bytes.data(), bytes.size()));
  EXPECT_TRUE(box_->WaitForLog("read crashTrace failed", kWait));

  EXPECT_TRUE(Send({12, 1, 12, 0, "", "", {}}).done.has_value());
  EXPECT_EQ(kill(daemon_, 0), 0);
}

// Reports of one class and module share a duplicate record in the
// dashboard across workers: the third in a row is skipped.
TEST_F(OxdReport, ThirdDuplicateIsSkipped) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Send({12, 400, 5, 0, "", "", {}}).done.has_value()) << i;
  }
  ASSERT_TRUE(box_->WaitForLog("process session - skipped", kWait));
  EXPECT_EQ(Count(box_->Log(), "fail open main file"), 2u) << box_->Log();
}

}  // namespace
