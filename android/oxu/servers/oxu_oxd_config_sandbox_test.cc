// The real daemon in the device sandbox: its settings at start-up and its
// configuration command server, over the real socket.
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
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

// The tests find the requests made to device nodes here, one per line: node, request number and
// argument bytes.
constexpr char kRequestsLog[] = "/dev/__nodes__/dev/oxd_requests.log";

// Sends raw bytes on "oxu:rttd_64", ends the sending side and returns the
// reply, nullopt when the daemon closed without one.
std::optional<oxd_rtt_record> SendRaw(const DeviceSandbox& box, const void* bytes, size_t len) {
  unique_fd fd = box.ConnectLocal(OXD_RTT_SOCKET_NAME);
  if (fd < 0) return std::nullopt;
  if (!oxu_test::WriteFully(fd.get(), bytes, len)) return std::nullopt;
  // Ending only the sending side tells the daemon that no more bytes follow, which matters for
  // records sent short, and leaves the other direction open for the reply.
  shutdown(fd.get(), SHUT_WR);
  oxd_rtt_record reply = {};
  // A reply cut short counts as no reply, so callers never see a half-filled record.
  if (oxu_test::ReadFully(fd.get(), &reply, sizeof(reply)) != sizeof(reply)) return std::nullopt;
  return reply;
}

std::optional<oxd_rtt_record> Rtt(const DeviceSandbox& box, uint32_t command, int32_t arg0,
                                  const std::string& data = "") {
  oxd_rtt_record request = {};
  request.command = command;
  request.arg0 = arg0;
  // A recognisable pattern, so that a caller can check that these bytes come back as they were
  // sent.
  memset(request.echoed, 0xA5, sizeof(request.echoed));
  // One byte less than the field is copied into a zeroed record, so the text always ends in a
  // terminator and longer data is cut.
  strncpy(request.data, data.c_str(), sizeof(request.data) - 1);
  return SendRaw(box, &request, sizeof(request));
}

// A failed read is not reported here; callers notice it when the text they expect is not found.
std::string ReadBoxFile(const DeviceSandbox& box, const char* path) {
  std::string text;
  box.ReadFile(path, &text);
  return text;
}

class OxdConfig : public ::testing::Test {
 protected:
  // Builds a new sandbox, puts the files in place and only then starts the daemon, which reads its
  // configuration at start-up. An empty config or commit means that the file is not written.
  // Calling it again replaces the sandbox, which is how the table tests get a clean state for each
  // row.
  void StartDaemon(std::vector<std::pair<std::string, std::string>> properties,
                   const std::string& config = "", const std::string& commit = "") {
    DeviceSandboxOptions options;
    options.properties = std::move(properties);
    box_.emplace(DeviceOptions(options));
    ASSERT_TRUE(box_->ok()) << box_->error();
    if (!config.empty() || !commit.empty()) {
      mkdir(box_->HostPath("/system_ext/etc").c_str(), 0755);
      if (!config.empty()) {
        ASSERT_TRUE(box_->WriteFile("/system_ext/etc/oxu-config", config));
      }
      if (!commit.empty()) {
        ASSERT_TRUE(box_->WriteFile("/system_ext/etc/oxu-commit", commit));
      }
    }
    mkdir(box_->HostPath("/data/oxu_exp").c_str(), 0755);
    mkdir(box_->HostPath("/data/oxu_exp/temp").c_str(), 0755);
    // Stands for the remains of an earlier run and has to exist before the daemon starts, so that
    // its removal can be checked.
    ASSERT_TRUE(box_->WriteFile("/data/oxu_exp/temp/leftover", "x"));
    daemon_ = box_->Start(DaemonArgv(OXU_OXD_PATH));
    ASSERT_GT(daemon_, 0);
    // Holds the test back until the daemon reports "free", so that the checks that follow do not
    // race with its start-up.
    ASSERT_TRUE(box_->WaitForProperty("vendor.debug.qrn.oxu.status64", "free", kWait));
  }
  const DeviceSandbox& box() const { return *box_; }

  std::optional<DeviceSandbox> box_;
  pid_t daemon_ = -1;
};

// Follows one configuration file into properties, device requests and log, then changes the mode
// at run time to see that the daemon picks it up.
TEST_F(OxdConfig, StartUpAppliesTheConfigurationFile) {
  StartDaemon({{"ro.build.type", "eng"}},
              "OX_FORCE_MODE = 4\nOX_EE = y\nOX_ANR = yes\nOX_EXP_DIR_SWITCH = 0\n",
              "# build\ncommit 0123abcd extra\n");
  EXPECT_EQ(box().GetProperty("persist.vendor.qrn.oxu.mode"), "4");
  EXPECT_EQ(box().GetProperty("persist.vendor.oxu.db.count"), "4");
  EXPECT_EQ(box().GetProperty("persist.vendor.oxu.fatal_db.count"), "4");
  std::string requests = ReadBoxFile(box(), kRequestsLog);
  EXPECT_NE(requests.find("/dev/oxd0 0x8004700f 01000000\n"), std::string::npos) << requests;
  // The argument bytes are in memory order, lowest first, so "04000000" is the mode 4 from the
  // file.
  EXPECT_NE(requests.find("/dev/oxd0 0x80047006 04000000\n"), std::string::npos) << requests;
  std::string alignment;
  // In mode 4 the alignment node must stay unwritten; the change to mode 3 further down is what
  // writes "5" to it.
  EXPECT_FALSE(box().ReadFile("/dev/__nodes__/proc/cpu/alignment", &alignment));  // mode 4
  std::string log = box().Log();
  EXPECT_NE(log.find("oxd_get_force_config: 4010000"), std::string::npos) << log;
  // The brackets hold only the word after "commit": the comment line and the trailing "extra" are
  // left out.
  EXPECT_NE(log.find("Get OXU commit id successfully, [0123abcd]"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(box().HostPath("/data/oxu_exp/db_history").c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(stat(box().HostPath("/data/oxu_exp/file_tree.txt").c_str(), &st), 0);
  // The temporary folder of an earlier run goes once the cleaner has asked
  // the command server that no exception is running. The start-up thread
  // may make a new, empty one afterwards: what must be gone is the old
  // content.
  ASSERT_TRUE(box().WaitForLog("delete_temp_folder: /data/oxu_exp/temp removed", kWait));
  EXPECT_NE(access(box().HostPath("/data/oxu_exp/temp/leftover").c_str(), F_OK), 0);

  // A property change is folded in at the next wake-up of the loop.
  ASSERT_TRUE(box().SetProperty("persist.vendor.qrn.oxu.mode", "3"));
  // The request serves to wake the loop, and waiting for its reply keeps the checks below from
  // running before the daemon has handled it.
  ASSERT_TRUE(Rtt(box(), 19, 0).has_value());
  // The text read earlier is a snapshot, so the log has to be read again to see the new mode.
  requests = ReadBoxFile(box(), kRequestsLog);
  EXPECT_NE(requests.find("/dev/oxd0 0x80047006 03000000\n"), std::string::npos) << requests;
  EXPECT_EQ(ReadBoxFile(box(), "/dev/__nodes__/proc/cpu/alignment"), "5");
}

// With no file to read, the daemon must still come up, log the failed read and end with usable
// values: mode 2 and the counts 12 and 8.
TEST_F(OxdConfig, MissingConfigurationFileKeepsDefaults) {
  StartDaemon({{"ro.build.type", "userdebug"}});
  EXPECT_EQ(box().GetProperty("persist.vendor.qrn.oxu.mode"), "2");
  EXPECT_EQ(box().GetProperty("persist.vendor.oxu.db.count"), "12");
  EXPECT_EQ(box().GetProperty("persist.vendor.oxu.fatal_db.count"), "8");
  EXPECT_NE(box().Log().find("oxd_get_force_config: failed to read force configuration file"),
            std::string::npos);
}

// The second exception folder silences the log of user builds.
TEST_F(OxdConfig, FolderSwitchSilencesUserBuilds) {
  struct Case {
    const char* build;
    const char* config;
    bool logs;
  };
  // Only the combination of user build and switch 1 is silent. The other two rows change one of
  // these at a time and must log, which shows that neither alone is enough.
  const Case cases[] = {
      {"user", "OX_EXP_DIR_SWITCH = 1\n", false},
      {"eng", "OX_EXP_DIR_SWITCH = 1\n", true},
      {"user", "OX_EXP_DIR_SWITCH = 0\n", true},
  };
  for (const Case& c : cases) {
    StartDaemon({{"ro.build.type", c.build}}, c.config);
    // A handled command gives the daemon an occasion to log, so a silent log means more than that
    // it was read too early.
    ASSERT_TRUE(Rtt(box(), 19, 0).has_value());
    EXPECT_EQ(box().Log().find("OXU_OXD") != std::string::npos, c.logs)
        << c.build << " " << c.config << box().Log();
  }
}

// Sends the commands to one running daemon and checks reply, properties and log after each.
TEST_F(OxdConfig, CommandsChangeSettingsAndAnswer) {
  StartDaemon({{"ro.build.type", "eng"}});
  const std::string self = std::to_string(daemon_);
  struct Case {
    const char* what;
    uint32_t command;
    int32_t arg0;
    std::string data;
    bool reply;
    std::map<std::string, std::string> properties;  // expected afterwards
    std::string log;                                 // expected in the log
  };
  // The rows build on each other, so their order matters. After 30 is set, the refused counts 0
  // and 100 must leave 30 in place, and modes 0 and 7 must leave the 3 set before them.
  const Case cases[] = {
      {"db count", 5, 30, "", true, {{"persist.vendor.oxu.db.count", "30"}}, "Got RTT_OXU_SET_DB_COUNT: 30"},
      {"db count 0 refused", 5, 0, "", true, {{"persist.vendor.oxu.db.count", "30"}}, "Invalid db count 0"},
      {"db count 100 refused", 5, 100, "", true, {{"persist.vendor.oxu.db.count", "30"}}, "Invalid db count 100"},
      {"fatal db count", 6, 7, "", true, {{"persist.vendor.oxu.fatal_db.count", "7"}}, ""},
      {"exp level", 8, 3, "", true, {{"persist.vendor.qrn.oxu.explevel", "3"}}, ""},
      {"dal switch 2 invalid", 4, 2, "", true, {}, "Invalid dal/vibrate switch 2"},
      {"dal switch on", 4, 1, "", true, {{"persist.vendor.qrn.oxu.dal", "1"}}, ""},
      {"mode 3 by the daemon's own task", 0, daemon_, "3", true,
       {{"persist.vendor.qrn.oxu.mode", "3"}, {"persist.vendor.qrn.oxu.modeswitchedby", "oxu_oxd"}},
       "Got RTT_OXU_CHANGEMODE, mode(3)"},
      {"mode 0 logs the configuration", 0, 0, "0", true, {{"persist.vendor.qrn.oxu.mode", "3"}}, ""},
      {"mode 7 invalid", 0, 0, "7", true, {{"persist.vendor.qrn.oxu.mode", "3"}},
       "oxd_config_change_mode: Invalid mode 7"},
      {"third-party filter", 7, 0, "", true,
       {{"persist.vendor.qrn.oxu.filter", "0"}, {"persist.vendor.anr.dumpthr", "0"}}, ""},
      {"wtf switch", 16, 1, "", true, {{"persist.vendor.qrn.oxu.wtf.exp", "1"}}, ""},
      {"bugreport", 22, 1, "", true, {{"persist.vendor.oxu.dump.bugreport", "enable"}}, ""},
      {"bugreport invalid", 22, 3, "", true, {{"persist.vendor.oxu.dump.bugreport", "enable"}},
       "oxd_dump_bugreport: invalid value 3"},
      {"ftrace on", 12, 1, "", true, {{"persist.vendor.oxu.tracing_on", "1"}}, ""},
      {"ftrace 5 invalid", 12, 5, "", true, {}, "Invalid ftrace switch 5"},
      {"swt flag", 26, 1, "", true, {}, "oxd_config_set_swt_flag: set swt flag '1'"},
      {"last shutdown", 19, 0, "", true, {}, "Got RTT_OXU_GET_LAST_SHUTDOWN"},
      {"reinit", 13, 0, "", true, {}, "Got RTT_OXU_REINIT"},
      {"reboot: no reply", 18, 0, "", false, {}, "Got RTT_OXU_REBOOT_SYSTEM"},
      {"command 3 unknown", 3, 0, "", false, {}, "Unknown command id 3"},
      {"command 27 unknown", 27, 0, "", false, {}, "Unknown command id 27"},
      {"copy slog: no reply", 23, 0, "", false, {}, ""},
  };
  for (const Case& c : cases) {
    std::optional<oxd_rtt_record> reply = Rtt(box(), c.command, c.arg0, c.data);
    // An ASSERT, because the rows after an unexpected outcome would start from a different state
    // than they assume.
    ASSERT_EQ(reply.has_value(), c.reply) << c.what;
    if (reply) {
      // The status is 1 for refused values too, so a reply shows that the command was handled and
      // not that its value was accepted. The properties tell the latter.
      EXPECT_EQ(reply->status, 1u) << c.what;
      EXPECT_EQ(reply->command, c.command) << c.what;
      EXPECT_EQ(reply->arg0, c.arg0) << c.what;
      // One byte is enough of a sample here: Rtt filled the whole field with 0xA5.
      EXPECT_EQ(reply->echoed[11], 0xA5) << c.what;
    }
    for (const auto& [name, value] : c.properties) {
      EXPECT_EQ(box().GetProperty(name), value) << c.what << ": " << name;
    }
    if (!c.log.empty()) {
      // The whole log since start-up is searched, so this shows that the text was written at some
      // point, not that this row was the first to cause it.
      EXPECT_NE(box().Log().find(c.log), std::string::npos) << c.what;
    }
  }
  std::string requests = ReadBoxFile(box(), kRequestsLog);
  EXPECT_NE(requests.find("/dev/oxd0 0x8004700b 01000000\n"), std::string::npos) << requests;
  EXPECT_NE(requests.find("/dev/oxd0 0x80047006 03000000\n"), std::string::npos) << requests;

  // The monitor gets arg0 itself, unchanged.
  ASSERT_TRUE(Rtt(box(), 10, 5).has_value());
  requests = ReadBoxFile(box(), kRequestsLog);
  // The argument is eight bytes wide here, lowest byte first, so 5 shows as "05" followed by seven
  // zero bytes.
  EXPECT_NE(requests.find("/dev/RT_Monitor 0x8004700a 0500000000000000\n"), std::string::npos)
      << requests;
  // The tracing snapshot is taken through the kernel node.
  ASSERT_TRUE(Rtt(box(), 12, 2).has_value());
  EXPECT_EQ(ReadBoxFile(box(), "/dev/__nodes__/sys/kernel/debug/tracing/snapshot"), "1");
  // Waits for the file instead of testing at once, as it may appear only after the reply.
  EXPECT_TRUE(box().WaitForFile("/data/oxu_exp/pre_hang", 1s));
}

TEST_F(OxdConfig, RunningWorkersAndReinitAskTheRealServer) {
  StartDaemon({});
  std::optional<oxd_rtt_record> reply = Rtt(box(), 9, 0);
  ASSERT_TRUE(reply.has_value());
  // No exception is being handled in this test, so each entry must carry -1 for both processes.
  for (const oxd_rtt_worker_entry& entry : oxu_test::DecodeWorkerList(*reply)) {
    EXPECT_EQ(entry.worker_pid, -1);
    EXPECT_EQ(entry.exception_pid, -1);
  }
  uint8_t running[80];
  // The filler keeps an untouched buffer from passing: bytes of 0x5A read as 1515870810, not as
  // the -1 expected below.
  memset(running, 0x5A, sizeof(running));
  // Starts as a failure, so the check also catches the case that the lambda never ran.
  int rc = -1;
  box().InNetworkNamespace([&] { rc = oxu_exception_running_64(running); });
  ASSERT_EQ(rc, 0);
  int32_t worker = 0;
  // Copied out because a byte array need not be aligned for a 32-bit read.
  memcpy(&worker, running + 8, 4);
  EXPECT_EQ(worker, -1);
  // The same program is run a second time with "--reinit". It has to exit with 0, and the log must
  // show that the command arrived.
  pid_t reinit = box_->Start(DaemonArgv(OXU_OXD_PATH, {"--reinit"}));
  int status = box_->Wait(reinit);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(box().Log().find("Got RTT_OXU_REINIT"), std::string::npos);
}

TEST_F(OxdConfig, MalformedRecordsAreRefusedAndServingGoesOn) {
  StartDaemon({{"ro.build.type", "eng"}});
  oxd_rtt_record request = {};
  request.command = 5;
  request.arg0 = 42;
  // A record cut short is not carried out.
  EXPECT_FALSE(SendRaw(box(), &request, 50).has_value());
  // Nothing is sent at all before the sending side ends, the shortest record possible.
  EXPECT_FALSE(SendRaw(box(), &request, 0).has_value());
  // 42 is the value in the short record, so finding it here would mean that the record was carried
  // out.
  EXPECT_NE(box().GetProperty("persist.vendor.oxu.db.count"), "42");
  // A text argument without its terminator is cut, not overrun.
  request.command = 0;
  // The field is full of "3" without a terminator. Reading it as the single digit 3 would switch
  // the mode, so the log must show an invalid mode instead.
  memset(request.data, '3', sizeof(request.data));
  std::optional<oxd_rtt_record> reply = SendRaw(box(), &request, sizeof(request));
  ASSERT_TRUE(reply.has_value());
  EXPECT_NE(box().Log().find("oxd_config_change_mode: Invalid mode"), std::string::npos);
  // A well-formed command afterwards shows that the server still works, and 11 differs from the 42
  // used above.
  ASSERT_TRUE(Rtt(box(), 5, 11).has_value());
  EXPECT_EQ(box().GetProperty("persist.vendor.oxu.db.count"), "11");
  EXPECT_EQ(kill(daemon_, 0), 0);
}

// Checks which commands are turned down by build and customer properties. A refusal here closes
// the connection without a reply, unlike an invalid value in the command table above, which is
// still answered.
TEST_F(OxdConfig, RefusalsOnCustomerAndEnforcedBuilds) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> properties;
    uint32_t command;
    int32_t arg0;
    std::string data;
    bool reply;
    const char* log;
  };
  // "01" and " 1" are refused just like "1", so other spellings of the same number must not get
  // past the check. Mode 4 on a customer build and the non-enforcing user build are the
  // counterparts that must be answered.
  const Case cases[] = {
      {"customer: mode 1 refused", {{"ro.vendor.oxu.customer", "1"}}, 0, 0, "1", false,
       "switch OXU mode fail because of invalid value"},
      {"customer: mode 01 refused", {{"ro.vendor.oxu.customer", "1"}}, 0, 0, "01", false,
       "switch OXU mode fail because of invalid value"},
      {"customer: mode ' 1' refused", {{"ro.vendor.oxu.customer", "1"}}, 0, 0, " 1", false,
       "switch OXU mode fail because of invalid value"},
      {"customer: mode 2 refused", {{"ro.vendor.oxu.customer", "1"}}, 0, 0, "2", false,
       "switch OXU mode fail because of invalid value"},
      {"customer: mode 4 allowed", {{"ro.vendor.oxu.customer", "1"}}, 0, 0, "4", true, ""},
      {"customer: dal denied", {{"ro.vendor.oxu.customer", "1"}}, 4, 1, "", false,
       "switch dal/dvibrate denied"},
      {"customer: exp level denied", {{"ro.vendor.oxu.customer", "1"}}, 8, 1, "", false,
       "switch exception level denied"},
      {"user build enforcing: mode refused", {{"ro.build.type", "user"}}, 0, 0, "3", false,
       "switch OXU mode fail because of customer non-eng build"},
      {"user build not enforcing: mode allowed",
       {{"ro.build.type", "user"}, {"ro.vendor.oxu.enforcing", "no"}}, 0, 0, "3", true, ""},
  };
  for (const Case& c : cases) {
    StartDaemon(c.properties);
    // Taken after start-up, since the daemon sets a mode of its own there and that value may
    // depend on the row's properties.
    const std::optional<std::string> mode_before = box().GetProperty("persist.vendor.qrn.oxu.mode");
    EXPECT_EQ(Rtt(box(), c.command, c.arg0, c.data).has_value(), c.reply) << c.what;
    // An empty text means that the row expects no particular log line.
    if (*c.log) {
      EXPECT_NE(box().Log().find(c.log), std::string::npos) << c.what;
    }
    if (!c.reply) {
      // Applies to the refused dal and exception level commands too: none of the refusals may
      // touch the mode.
      EXPECT_EQ(box().GetProperty("persist.vendor.qrn.oxu.mode"), mode_before) << c.what;
    }
  }
}

}  // namespace
