// The daemon as a client of the vendor exception service, and the
// pre-dumps that service receives: the real daemon, the real HIDL service
// manager and the service double in one device sandbox.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <device_sandbox/device_sandbox.h>
#include <gtest/gtest.h>

#include "archive_scramble.h"
#include "liboxd.h"
#include "oxd_sandbox_test_support.h"
#include "oxu_test_clients.h"
#include "package_test_support.h"

namespace {

using namespace oxd_sandbox;
using oxd_package_test::Shell;

constexpr char kSecret[] = "vendor-test-pw";
constexpr char kVendorRoot[] = "/mnt/vendor";
constexpr char kCommandsLog[] = "/mnt/vendor/commands.log";

constexpr char kLogPreDumpStarted[] = "pre-dump in /data/oxu_exp/swt_pre_dump_dir started";
constexpr char kLogPreDumpFinished[] = "pre-dump in /data/oxu_exp/swt_pre_dump_dir finished";

class OxdVendor : public ::testing::Test {
 protected:
  void SetUp() override {
    DeviceSandboxOptions options;
    options.properties = {{"persist.vendor.qrn.oxu.explevel", "4"},
                          {"ro.vendor.oxu.db_secret", kSecret},
                          {"persist.vendor.qrn.oxu.dal", "1"},
                          {"ro.build.type", "userdebug"}};
    options.binds = {"/usr/bin/tar:/system/bin/tar"};
    for (const std::string& bind : ExtraBinds()) options.binds.push_back(bind);
    box_.emplace(DeviceOptions(options));
    ASSERT_TRUE(box_->ok()) << box_->error();
    ASSERT_TRUE(box_->Run({"mkdir", "-p", "/data/oxu_exp", "/data/anr",
                           "/mnt/vendor/data/vendor/oxu_exp"})
                    .exited_ok());
    ASSERT_TRUE(box_->WriteFile("/data/anr/traces.txt", "----- pid 1 -----\n"));
    // The vibrator's nodes, as files that keep what the daemon writes.
    ASSERT_TRUE(box_->Run({"mkdir", "-p", "/sys/class/leds/vibrator"}).exited_ok());
    ASSERT_TRUE(box_->WriteFile("/sys/class/leds/vibrator/duration", ""));
    ASSERT_TRUE(box_->WriteFile("/sys/class/leds/vibrator/activate", ""));
    char tmpl[] = "/tmp/oxu_vendor_XXXXXX";
    scratch_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::system(("rm -rf '" + scratch_ + "'").c_str()); }
  virtual std::vector<std::string> ExtraBinds() const { return {}; }

  void StartService() {
    pid_t manager = box_->Start({SERVICE_MANAGER_PATH, "--ready-file", "/dev/sm.ready"});
    ASSERT_GT(manager, 0);
    ASSERT_TRUE(box_->WaitForFile("/dev/sm.ready", kWait));
    service_ = box_->Start(
        {OXU_SERVICE_PATH, kVendorRoot, "--ready-file", "/dev/oxu.ready", "--set-properties"});
    ASSERT_GT(service_, 0);
    ASSERT_TRUE(box_->WaitForFile("/dev/oxu.ready", kWait));
  }
  void StartDaemon() {
    daemon_ = box_->Start(DaemonArgv(OXU_OXD_PATH));
    ASSERT_GT(daemon_, 0);
    ASSERT_TRUE(box_->WaitForProperty("vendor.debug.qrn.oxu.status64", "free", kWait));
  }
  // A command on "oxu:rttd_64"; true when it was answered.
  bool Rtt(uint32_t command, int32_t arg0) {
    std::optional<oxd_rtt_record> reply;
    box_->InNetworkNamespace([&] { reply = oxu_test::SendRttCommand(command, arg0); });
    return reply.has_value();
  }
  // 40 log pre-dump commands at once, 5 from each of 8 clients: how many
  // were answered.
  int LogPreDumpsFromEightClients() {
    std::vector<std::thread> clients;
    std::atomic<int> answered{0};
    for (int client = 0; client < 8; ++client) {
      clients.emplace_back([&] {
        for (int i = 0; i < 5; ++i) answered += Rtt(12, 3) ? 1 : 0;
      });
    }
    for (std::thread& client : clients) client.join();
    return answered;
  }
  std::string Read(const std::string& inside) {
    std::string text;
    box_->ReadFile(inside, &text);
    return text;
  }
  // The hang pre-dump, started as the platform starts it, to its end.
  void HangPreDump() {
    ASSERT_EQ(kill(daemon_, SIGUSR1), 0);
    ASSERT_TRUE(box_->WaitForLog("pre-dump in /data/oxu_exp/pre_hang finished", kWait))
        << box_->Log();
  }
  // A plain copy of the log pre-dump's archive (its header restored); ""
  // when it cannot be copied.
  std::string PreDumpCopy() {
    const std::string copy = scratch_ + "/pre_dump.zip";
    if (Shell("cp '" + box_->HostPath("/data/oxu_exp/swt_pre_dump_dir/pre_dump.dbg") + "' '" +
              copy + "'")
            .first != 0) {
      return "";
    }
    modified_file_header(copy);
    return copy;
  }
  std::string TarList(const std::string& inside) {
    auto [rc, out] = Shell("tar -tf '" + box_->HostPath(inside) + "'");
    EXPECT_EQ(rc, 0) << out;
    return out;
  }

  // Waits until the log holds at least n lines with text; false when the
  // wait's bound ran out first.
  bool WaitForLogCount(const std::string& text, size_t n) {
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (Count(box_->Log(), text) < n) {
      if (std::chrono::steady_clock::now() >= until) return false;
      usleep(10 * 1000);
    }
    return true;
  }

  // The first log pre-dump helper's pid, as the daemon logs its start; -1
  // when none started.
  pid_t FirstHelper() {
    const std::string log = box_->Log();
    const std::string started = std::string(kLogPreDumpStarted) + " (helper ";
    const size_t at = log.find(started);
    return at == std::string::npos ? -1 : atoi(log.c_str() + at + started.size());
  }

  std::optional<DeviceSandbox> box_;
  pid_t daemon_ = -1;
  pid_t service_ = -1;
  std::string scratch_;
};

TEST_F(OxdVendor, CommandsReachTheServiceAndItsLossIsSurvived) {
  StartService();
  StartDaemon();
  // The baseband version is unset: "null" is published once.
  ASSERT_TRUE(Rtt(24, 0));
  ASSERT_TRUE(Rtt(24, 0));
  EXPECT_EQ(box_->GetProperty("vendor.debug.qrn.oxuv.modem.version"), "null");
  ASSERT_TRUE(Rtt(25, 0));
  std::string commands = Read(kCommandsLog);
  EXPECT_EQ(Count(commands, "vendor.debug.qrn.oxuv.modem.version=null\n"), 1u) << commands;
  EXPECT_EQ(Count(commands, "informOxuStatus\n"), 1u) << commands;
  // A set value that the vendor side does not hold yet is sent.
  ASSERT_TRUE(box_->SetProperty("gsm.version.baseband", "MOLY.1234"));
  ASSERT_TRUE(Rtt(24, 0));
  EXPECT_EQ(box_->GetProperty("vendor.debug.qrn.oxuv.modem.version"), "MOLY.1234");

  // The service dies: commands are dropped, the daemon goes on serving.
  ASSERT_EQ(kill(service_, SIGKILL), 0);
  box_->Wait(service_);
  ASSERT_TRUE(Rtt(25, 0));
  ASSERT_TRUE(Rtt(24, 0));
  EXPECT_EQ(kill(daemon_, 0), 0);
  EXPECT_EQ(Count(Read(kCommandsLog), "informOxuStatus\n"), 1u);
}

// The configuration commands tell the vendor side what they changed; the
// service sets those vendor properties.
TEST_F(OxdVendor, ConfigurationCommandsSetVendorProperties) {
  StartService();
  StartDaemon();
  struct Case {
    uint32_t command;
    int32_t arg;
    const char* property;
    const char* value;
  } const cases[] = {
      {4, 1, "persist.vendor.qrn.oxuv.dal", "1"},
      {5, 7, "persist.vendor.oxuv.db.count", "7"},
      {6, 3, "persist.vendor.oxuv.fatal_db.count", "3"},
      {7, 0, "persist.vendor.qrn.oxuv.filter", "0"},
      {8, 2, "persist.vendor.qrn.oxuv.explevel", "2"},
      {17, 1, "persist.vendor.oxuv.log.status", "1"},
      {26, 1, "persist.vendor.oxuv.have_swt", "1"},
      {12, 2, "persist.vendor.oxuv.have_swt", "0"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Rtt(c.command, c.arg)) << c.command;
    EXPECT_EQ(box_->GetProperty(c.property), c.value) << c.command;
    EXPECT_NE(Read(kCommandsLog).find(std::string(c.property) + "=" + c.value + "\n"),
              std::string::npos)
        << c.command;
  }
  // Command 12 with value 2 also makes the hang pre-dump's folder.
  struct stat st;
  ASSERT_EQ(stat(box_->HostPath("/data/oxu_exp/pre_hang").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(OxdVendor, HangDataIsCopiedThroughTheService) {
  StartService();
  StartDaemon();
  HangPreDump();
  const std::string listed = TarList("/data/oxu_exp/pre_hang/pre_hang.tar");
  for (const char* name : {"./SYS_MEMORY_INFO", "./SYS_CPU_INFO", "./ss_jbt_trace"}) {
    EXPECT_NE(listed.find(std::string(name) + "\n"), std::string::npos) << name << "\n" << listed;
  }
  EXPECT_NE(Read("/data/oxu_exp/pre_hang/SYS_MEMORY_INFO")
                .find("MemTotal:"),
            std::string::npos);

  EXPECT_FALSE(Rtt(21, 0)) << "command 21 is not answered";
  ASSERT_TRUE(box_->WaitForProperty("persist.vendor.oxuv.anr_dump", "0", kWait)) << box_->Log();
  const std::string commands = Read(kCommandsLog);
  EXPECT_NE(commands.find("copy /data/vendor/oxu_exp/pre_hang.tar\n"), std::string::npos)
      << commands;
  EXPECT_NE(commands.find("copy /data/vendor/oxu_exp/hang_anr.tar\n"), std::string::npos)
      << commands;
  EXPECT_NE(TarList("/mnt/vendor/data/vendor/oxu_exp/pre_hang.tar").find("./SYS_MEMORY_INFO"),
            std::string::npos);
  EXPECT_NE(TarList("/mnt/vendor/data/vendor/oxu_exp/hang_anr.tar").find("./traces.txt"),
            std::string::npos);
  // Handed over: the daemon's copies are gone.
  EXPECT_NE(access(box_->HostPath("/data/oxu_exp/pre_hang").c_str(), F_OK), 0);
  EXPECT_NE(access(box_->HostPath("/data/oxu_exp/hang_anr.tar").c_str(), F_OK), 0);
}

TEST_F(OxdVendor, HangDataStaysWithoutTheService) {
  StartDaemon();
  HangPreDump();
  EXPECT_FALSE(Rtt(21, 0));
  ASSERT_TRUE(box_->WaitForLog("no vendor service for 'persist.vendor.oxuv.anr_dump=0'", kWait))
      << box_->Log();
  EXPECT_NE(box_->Log().find("hang:invalid oxuHidlService"), std::string::npos);
  EXPECT_EQ(access(box_->HostPath("/data/oxu_exp/pre_hang/pre_hang.tar").c_str(), F_OK), 0);
  EXPECT_NE(TarList("/data/oxu_exp/pre_hang.tar").find("./SYS_MEMORY_INFO"), std::string::npos);
  EXPECT_NE(TarList("/data/oxu_exp/hang_anr.tar").find("./traces.txt"), std::string::npos);
}

// 40 log pre-dump commands at once, from 8 clients: at most one helper
// runs at a time (each started one has finished before the next starts),
// and the pre-dump's archive is whole.
TEST_F(OxdVendor, PreDumpRequestsShareOneHelper) {
  StartDaemon();
  EXPECT_EQ(LogPreDumpsFromEightClients(), 40);
  const char* const kStarted = kLogPreDumpStarted;
  const char* const kFinished = kLogPreDumpFinished;
  // Every helper started ends.
  const auto until = std::chrono::steady_clock::now() + kWait;
  std::string log = box_->Log();
  while (Count(log, kFinished) < Count(log, kStarted) && std::chrono::steady_clock::now() < until) {
    usleep(10 * 1000);
    log = box_->Log();
  }
  ASSERT_GE(Count(log, kStarted), 1u) << log;
  ASSERT_EQ(Count(log, kFinished), Count(log, kStarted)) << log;
  int running = 0, most = 0;
  for (size_t at = 0; at < log.size();) {
    const size_t started = log.find(kStarted, at), finished = log.find(kFinished, at);
    if (started == std::string::npos && finished == std::string::npos) break;
    if (started < finished) {
      most = std::max(most, ++running);
      at = started + 1;
    } else {
      --running;
      at = finished + 1;
    }
  }
  EXPECT_EQ(most, 1) << log;
  EXPECT_EQ(Count(log, "Append zip file failed"), 0u) << log;
  const std::string copy = PreDumpCopy();
  ASSERT_FALSE(copy.empty());
  auto [rc, out] = Shell("7z t -p" + std::string(kSecret) + " '" + copy + "'");
  EXPECT_EQ(rc, 0) << out;
}

// A request after the helper ended starts a new one: an ended helper is
// not joined.
TEST_F(OxdVendor, PreDumpRequestAfterTheHelperEndedStartsAnother) {
  StartDaemon();
  ASSERT_TRUE(Rtt(12, 3));
  ASSERT_TRUE(WaitForLogCount(kLogPreDumpFinished, 1)) << box_->Log();
  // The helper's end, as its descriptor shows it.
  const pid_t helper = FirstHelper();
  ASSERT_GT(helper, 0) << box_->Log();
  unique_fd process(static_cast<int>(syscall(SYS_pidfd_open, helper, 0)));
  if (process >= 0) {
    struct pollfd ended = {process.get(), POLLIN, 0};
    ASSERT_EQ(poll(&ended, 1, static_cast<int>(kWait / 1ms)), 1) << "the helper ends";
  }
  ASSERT_TRUE(Rtt(12, 3));
  EXPECT_TRUE(WaitForLogCount(kLogPreDumpStarted, 2)) << "a second helper starts\n" << box_->Log();
  EXPECT_TRUE(WaitForLogCount(kLogPreDumpFinished, 2)) << box_->Log();
  EXPECT_EQ(Count(box_->Log(), "this request joins it"), 0u);
}

// "top" held at a gate, a FIFO whose only writer is the test: the log
// pre-dump's helper stays in it until the test closes its end. Every start
// of it, once it holds the gate, adds a line "started <pid>" to
// /dev/top.log.
class OxdVendorGatedTop : public OxdVendor {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/oxu_top_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    top_dir_ = tmpl;
    ASSERT_TRUE(oxd_package_test::WriteWhole(
        top_dir_ + "/top", "#!/bin/sh\nexec 3</dev/top.gate\necho started $$ >> /dev/top.log\nexec cat <&3\n"));
    ASSERT_EQ(chmod((top_dir_ + "/top").c_str(), 0755), 0);
    OxdVendor::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(box_->Run({"mkfifo", "-m", "600", "/dev/top.gate"}).exited_ok());
    gate_.reset(open(box_->HostPath("/dev/top.gate").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_GE(gate_, 0) << strerror(errno);
  }
  void TearDown() override {
    OxdVendor::TearDown();
    std::system(("rm -rf '" + top_dir_ + "'").c_str());
  }
  std::vector<std::string> ExtraBinds() const override {
    return {top_dir_ + "/top:/system/bin/top"};
  }
  // Waits until "top" was started n times.
  bool WaitForTops(size_t n) {
    const auto until = std::chrono::steady_clock::now() + kWait;
    std::string log;
    while (!box_->ReadFile("/dev/top.log", &log) || Count(log, "started") < n) {
      if (std::chrono::steady_clock::now() >= until) return false;
      usleep(10 * 1000);
    }
    return true;
  }
  // A descriptor of the n-th "top" started (from 1), taken while it runs.
  unique_fd Top(size_t n) {
    std::string log;
    box_->ReadFile("/dev/top.log", &log);
    size_t at = 0;
    for (size_t i = 0; i < n; ++i) {
      at = log.find("started ", at);
      if (at == std::string::npos) return unique_fd();
      at += strlen("started ");
    }
    return unique_fd(static_cast<int>(syscall(SYS_pidfd_open, atoi(log.c_str() + at), 0)));
  }
  // Lets every "top" at the gate go on: they read its end.
  void OpenGate() { gate_.reset(); }
  std::string top_dir_;
  unique_fd gate_;
};

// A removal takes the log pre-dump's folder while its helper runs: what
// that helper makes reaches no one, so the next request does not join it
// but gets a pre-dump of its own, and at most one helper runs at a time.
TEST_F(OxdVendorGatedTop, PreDumpRequestAfterItsFolderWasRemovedGetsItsOwn) {
  StartDaemon();
  ASSERT_TRUE(Rtt(12, 3));
  ASSERT_TRUE(WaitForTops(1)) << box_->Log();
  const unique_fd first_top = Top(1);
  ASSERT_GE(first_top, 0) << strerror(errno);
  ASSERT_TRUE(Rtt(12, 4));  // the folder is removed while the helper runs
  ASSERT_NE(access(box_->HostPath("/data/oxu_exp/swt_pre_dump_dir").c_str(), F_OK), 0);
  ASSERT_TRUE(Rtt(12, 3));
  EXPECT_TRUE(WaitForTops(2)) << "the request starts a helper of its own\n" << box_->Log();
  // The stopped helper's command went with it, its gate still shut.
  struct pollfd ended = {first_top.get(), POLLIN, 0};
  EXPECT_EQ(poll(&ended, 1, static_cast<int>(kWait / 1ms)), 1)
      << "the stopped helper's top still runs\n" << box_->Log();
  OpenGate();
  ASSERT_TRUE(WaitForLogCount(kLogPreDumpFinished, 1)) << box_->Log();
  EXPECT_EQ(Count(box_->Log(), "this request joins it"), 0u);
  EXPECT_EQ(access(box_->HostPath("/data/oxu_exp/swt_pre_dump_dir/pre_dump.dbg").c_str(), F_OK), 0)
      << box_->Log();
  // The first helper was stopped before the second started.
  const std::string log = box_->Log();
  EXPECT_LT(log.find("swt_pre_dump_dir lost its folder, stopped"), log.rfind(kLogPreDumpStarted))
      << log;
}

// A tracer holds the stopped helper at its end (the exit stop a SIGKILL
// still makes for a traced process): the daemon serves every other request
// meanwhile, the requests that come then wait with the one that stopped it,
// and once the tracer lets go, one helper of their own starts.
TEST_F(OxdVendorGatedTop, AStoppedHelperHeldAtItsEndHoldsUpNoOtherRequest) {
  StartDaemon();
  ASSERT_TRUE(Rtt(12, 3));
  ASSERT_TRUE(WaitForTops(1)) << box_->Log();
  const pid_t helper = FirstHelper();
  ASSERT_GT(helper, 0) << box_->Log();
  ASSERT_EQ(ptrace(PTRACE_SEIZE, helper, nullptr, PTRACE_O_TRACEEXIT), 0) << strerror(errno);
  struct Release {
    pid_t helper;
    ~Release() { ptrace(PTRACE_DETACH, helper, nullptr, nullptr); }
  } release{helper};
  ASSERT_TRUE(Rtt(12, 4));  // the folder is removed while the helper runs
  ASSERT_TRUE(Rtt(12, 3));  // stops it
  int status = 0;
  ASSERT_EQ(waitpid(helper, &status, __WALL), helper);
  ASSERT_TRUE(WIFSTOPPED(status) && (status >> 16) == PTRACE_EVENT_EXIT)
      << "the helper is killed and held at its end, status " << std::hex << status;
  // Held: the daemon still serves, and keeps the requests, 40 of them
  // from 8 clients at once.
  EXPECT_EQ(LogPreDumpsFromEightClients(), 40);
  ASSERT_TRUE(Rtt(24, 0));
  EXPECT_EQ(Count(box_->Log(), "nothing made"), 0u) << box_->Log();
  EXPECT_EQ(Count(box_->Log(), "this request waits for its end"), 40u) << box_->Log();
  std::string tops;
  ASSERT_TRUE(box_->ReadFile("/dev/top.log", &tops));
  EXPECT_EQ(Count(tops, "started"), 1u) << "a helper started beside the held one";
  ASSERT_EQ(ptrace(PTRACE_DETACH, helper, nullptr, nullptr), 0) << strerror(errno);
  EXPECT_TRUE(WaitForTops(2)) << "the awaited helper starts at the held one's end\n"
                              << box_->Log();
  OpenGate();
  ASSERT_TRUE(WaitForLogCount(kLogPreDumpFinished, 1)) << box_->Log();
  EXPECT_EQ(access(box_->HostPath("/data/oxu_exp/swt_pre_dump_dir/pre_dump.dbg").c_str(), F_OK), 0)
      << box_->Log();
  const std::string log = box_->Log();
  EXPECT_EQ(Count(log, kLogPreDumpStarted), 2u) << log;
  EXPECT_LT(log.find("swt_pre_dump_dir lost its folder, stopped"), log.rfind(kLogPreDumpStarted))
      << log;
}

TEST_F(OxdVendor, LogPreDumpTravelsWithTheNextClassFiveReport) {
  StartDaemon();
  ASSERT_TRUE(Rtt(12, 3));
  ASSERT_TRUE(box_->WaitForFile("/data/oxu_exp/swt_pre_dump_dir/pre_dump.dbg", kWait))
      << box_->Log();
  // The pre-dump is an archive like a package's: scrambled, encrypted.
  const std::string copy = PreDumpCopy();
  ASSERT_FALSE(copy.empty());
  auto [rc, out] = Shell("unzip -t -P " + std::string(kSecret) + " '" + copy + "'");
  EXPECT_EQ(rc, 0) << out;
  char stored[256];
  encrypt_file_name(stored, "SYS_PROCESSES_AND_THREADS", sizeof(stored));
  EXPECT_NE(out.find(stored), std::string::npos) << out;

  oxu_test::Report report{12, 900, 5, 0, "", "", {}};
  oxu_test::ReportOutcome outcome;
  box_->InNetworkNamespace(
      [&] { outcome = oxu_test::SendReport(oxu_get_ps_socket_server_name(-1), report); });
  ASSERT_TRUE(outcome.done.has_value());
  ASSERT_TRUE(box_->WaitForLog("oxd_report_complete: OK find db slot", kWait)) << box_->Log();
  const std::string swt = oxu_get_class_name(5);
  const std::string package = scratch_ + "/package.zip";
  ASSERT_EQ(Shell("cp '" + box_->HostPath("/data/oxu_exp/db.00." + swt + "/db.00." + swt + ".dbg") +
                  "' '" + package + "'")
                .first,
            0);
  modified_file_header(package);
  auto [list_rc, list] = Shell("unzip -l '" + package + "'");
  EXPECT_EQ(list_rc, 0) << list;
  encrypt_file_name(stored, "pre_dump.dbg", sizeof(stored));
  EXPECT_NE(list.find(stored), std::string::npos) << list;
  auto [test_rc, tested] = Shell("7z t -p" + std::string(kSecret) + " '" + package + "'");
  EXPECT_EQ(test_rc, 0) << tested;
  EXPECT_NE(access(box_->HostPath("/data/oxu_exp/swt_pre_dump_dir").c_str(), F_OK), 0);
  // Shown to the user: the filter and the completion each vibrate once.
  EXPECT_EQ(Read("/sys/class/leds/vibrator/duration"), "300300");
  EXPECT_EQ(Read("/sys/class/leds/vibrator/activate"), "11");
}

}  // namespace
