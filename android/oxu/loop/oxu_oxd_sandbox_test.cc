// The real daemon in the device sandbox, driven over its real sockets and
// observed through its exit status, properties, log, kernel-node files and
// processes.
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <android-base/file.h>
#include <cutils/sockets.h>
#include <device_sandbox/device_sandbox.h>
#include <gtest/gtest.h>

#include "liboxd.h"
#include "oxd_sandbox_test_support.h"
#include "oxu_test_clients.h"

namespace {

using namespace oxd_sandbox;

constexpr char kBoostNodeFile[] = "/dev/__nodes__/proc/ppm/policy/sysboost_core";

// A listening abstract socket made inside the sandbox's network namespace.
unique_fd ListenInSandbox(const DeviceSandbox& box, const std::string& name) {
  unique_fd fd;
  box.InNetworkNamespace([&] {
    fd.reset(socket_local_server(name.c_str(), ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM));
  });
  return fd;
}

std::string ChildrenOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<pid_t> ParsePids(const std::string& text) {
  std::vector<pid_t> pids;
  std::istringstream in(text);
  for (pid_t pid; in >> pid;) pids.push_back(pid);
  return pids;
}

TEST(OxdSandbox, ReinitExitsWithTheStatusOfTheReinitRequest) {
  enum class Server { kNone, kReplies, kClosesSilently };
  struct Case {
    const char* what;
    Server server;
    int status;
  };
  const Case cases[] = {
      {"no daemon to ask", Server::kNone, 1},
      {"daemon replies with status 1", Server::kReplies, 0},
      {"daemon closes without a reply", Server::kClosesSilently, 1},
  };
  for (const Case& c : cases) {
    DeviceSandbox box;
    ASSERT_TRUE(box.ok()) << box.error();
    unique_fd listener;
    std::thread server;
    uint32_t seen_command = ~0u;
    if (c.server != Server::kNone) {
      listener = ListenInSandbox(box, OXD_RTT_SOCKET_NAME);
      ASSERT_GE(listener, 0) << c.what;
      server = std::thread([&] {
        unique_fd conn(accept(listener.get(), nullptr, nullptr));
        oxd_rtt_record request = {};
        if (oxu_test::ReadFully(conn.get(), &request, sizeof(request)) != sizeof(request)) return;
        seen_command = request.command;
        if (c.server == Server::kReplies) {
          request.status = 1;
          oxu_test::WriteFully(conn.get(), &request, sizeof(request));
        }
      });
    }
    pid_t pid = box.Start(DaemonArgv(OXU_OXD_PATH, {"--reinit"}));
    ASSERT_GT(pid, 0);
    int status = box.Wait(pid);
    if (server.joinable()) server.join();
    ASSERT_TRUE(WIFEXITED(status)) << c.what;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.what;
    if (c.server != Server::kNone) {
      EXPECT_EQ(seen_command, 13u) << c.what;
    }
    // Nothing else ran: no status property, no boost write.
    EXPECT_FALSE(box.GetProperty("vendor.debug.qrn.oxu.status64").has_value()) << c.what;
    std::string boost;
    EXPECT_FALSE(box.ReadFile(kBoostNodeFile, &boost)) << c.what;
  }
}

TEST(OxdSandbox, RunningExceptionQueryReadsTheWorkerList) {
  DeviceSandbox box;
  ASSERT_TRUE(box.ok()) << box.error();
  unique_fd listener = ListenInSandbox(box, OXD_RTT_SOCKET_NAME);
  ASSERT_GE(listener, 0);
  std::thread server([&] {
    unique_fd conn(accept(listener.get(), nullptr, nullptr));
    oxd_rtt_record request = {};
    ASSERT_EQ(oxu_test::ReadFully(conn.get(), &request, sizeof(request)), sizeof(request));
    EXPECT_EQ(request.command, 9u);
    request.status = 1;
    for (int i = 0; i < 4; ++i) {
      oxd_rtt_worker_entry entry = {1000 + i, i == 1 ? 321 : -1, i == 1 ? 654 : -1, i == 1 ? 3 : -1};
      oxd_rtt_encode_worker_entry(&entry,
                                  reinterpret_cast<uint8_t*>(request.data) + 20 * i);
    }
    oxu_test::WriteFully(conn.get(), &request, sizeof(request));
  });
  uint8_t buf[80] = {};
  int rc = -1;
  box.InNetworkNamespace([&] { rc = oxu_exception_running_64(buf); });
  server.join();
  ASSERT_EQ(rc, 0);
  int32_t busy_pid = 0;
  memcpy(&busy_pid, buf + 20 + 8, 4);  // third word of the second entry
  EXPECT_EQ(busy_pid, 321);
  listener.reset();
  box.InNetworkNamespace([&] { rc = oxu_exception_running_64(buf); });
  EXPECT_LT(rc, 0);  // no daemon: failure
}

TEST(OxdSandbox, ExitsWhenTheCrashIntakeNameIsTaken) {
  DeviceSandbox box;
  ASSERT_TRUE(box.ok()) << box.error();
  unique_fd taken = ListenInSandbox(box, oxu_get_socket_server_name());
  ASSERT_GE(taken, 0);
  pid_t pid = box.Start(DaemonArgv(OXU_OXD_PATH));
  ASSERT_GT(pid, 0);
  int status = box.Wait(pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(box.Log().find("oxd_main: Unexpected debuggerd socket failed"), std::string::npos)
      << box.Log();
}

// On a device whose data partition is not ready (no encryption state
// set), the start-up helpers wait for it. When the daemon is killed, they
// end with it: none of them runs on beside a restarted daemon.
TEST(OxdSandbox, StartUpHelpersEndWithTheDaemon) {
  DeviceSandbox box;
  ASSERT_TRUE(box.ok()) << box.error();
  const pid_t daemon = box.Start(DaemonArgv(OXU_OXD_PATH));
  ASSERT_GT(daemon, 0);
  ASSERT_TRUE(box.WaitForProperty("vendor.debug.qrn.oxu.status64", "free", kWait));
  // The helpers are the daemon's children while it waits (it has no
  // worker yet); bounded wait for the first to show.
  std::vector<pid_t> helpers;
  const auto until = std::chrono::steady_clock::now() + kWait;
  while (helpers.empty() && std::chrono::steady_clock::now() < until) {
    for (const qv_android::ProcessInfo& child : box.ChildrenOf(daemon)) {
      if (child.state != 'Z') helpers.push_back(child.pid);
    }
    if (helpers.empty()) usleep(10 * 1000);
  }
  ASSERT_FALSE(helpers.empty()) << box.Log();
  ASSERT_EQ(kill(daemon, SIGKILL), 0);
  box.Wait(daemon);
  // Each helper is gone from the sandbox (a zombie left for the reaper
  // counts as gone); bounded, as a failing wait must end.
  auto running = [&] {
    std::vector<pid_t> live = box.Processes();
    size_t count = 0;
    for (pid_t helper : helpers) {
      std::string stat;
      if (std::find(live.begin(), live.end(), helper) != live.end() &&
          android::base::ReadFileToString("/proc/" + std::to_string(helper) + "/stat", &stat) &&
          stat[stat.rfind(')') + 2] != 'Z') {
        ++count;
      }
    }
    return count;
  };
  const auto end = std::chrono::steady_clock::now() + kWait;
  while (running() > 0 && std::chrono::steady_clock::now() < end) usleep(10 * 1000);
  EXPECT_EQ(running(), 0u) << "start-up helpers outlive the daemon";
}

// The broadcast server is created only when "ro.vendor.oxu.basic" is
// exactly "yes".
TEST(OxdSandbox, BroadcastServerOnlyOnBasicYes) {
  struct Case {
    std::optional<std::string> basic;
    bool created;
  };
  const Case cases[] = {
      {std::string("yes"), true}, {std::string("yes "), false}, {std::string("YES"), false},
      {std::string("no"), false}, {std::nullopt, false},
  };
  for (const Case& c : cases) {
    DeviceSandboxOptions options;
    if (c.basic) options.properties.push_back({"ro.vendor.oxu.basic", *c.basic});
    DeviceSandbox box(options);
    ASSERT_TRUE(box.ok()) << box.error();
    ASSERT_GT(box.Start(DaemonArgv(OXU_OXD_PATH)), 0);
    ASSERT_TRUE(box.WaitForProperty("vendor.debug.qrn.oxu.status64", "free", kWait));
    std::string what = "'" + c.basic.value_or("<unset>") + "'";
    EXPECT_EQ(box.ConnectLocal("com.qrn.oxu.oxd_broadcast") >= 0, c.created) << what;
  }
}

// Only the SCHED_OTHER choice sets a nice value; under SCHED_RR the daemon
// keeps the one it was started at, which is this test's own (a CI may run
// at a lower priority).
TEST(OxdSandbox, SchedulingFollowsPlatformAndKernel) {
  errno = 0;
  const int started_at = getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  struct Case {
    const char* what;
    std::optional<std::string> platform;
    const char* proc_version;
    int policy;
    std::optional<int> nice;  // nullopt: the one it was started at
  };
  const Case cases[] = {
      {"other platform on 3.18: SCHED_OTHER at nice -20", std::string("qv6789"),
       "Linux version 3.18.71 (b@h) #1 SMP PREEMPT\n", SCHED_OTHER, -20},
      {"9413 on 3.18: SCHED_RR", std::string("qv9413"),
       "Linux version 3.18.71 (b@h) #1 SMP PREEMPT\n", SCHED_RR, std::nullopt},
      {"no platform property: SCHED_RR", std::nullopt,
       "Linux version 3.18.71 (b@h) #1 SMP PREEMPT\n", SCHED_RR, std::nullopt},
      {"other platform on 4.19: SCHED_RR", std::string("qv6789"),
       "Linux version 4.19.191 (b@h) #1 SMP PREEMPT\n", SCHED_RR, std::nullopt},
  };
  for (const Case& c : cases) {
    DeviceSandboxOptions options;
    options.proc_version = c.proc_version;
    if (c.platform) options.properties.push_back({"ro.korvanel.platform", *c.platform});
    DeviceSandbox box(options);
    ASSERT_TRUE(box.ok()) << box.error();
    pid_t pid = box.Start(DaemonArgv(OXU_OXD_PATH));
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(box.WaitForProperty("vendor.debug.qrn.oxu.status64", "free", kWait)) << c.what;
    EXPECT_EQ(sched_getscheduler(pid), c.policy) << c.what;
    if (c.policy == SCHED_RR) {
      struct sched_param param = {};
      ASSERT_EQ(sched_getparam(pid, &param), 0);
      EXPECT_EQ(param.sched_priority, 28) << c.what;
    }
    errno = 0;
    EXPECT_EQ(getpriority(PRIO_PROCESS, pid), c.nice.value_or(started_at)) << c.what;
    if (!c.platform) {
      EXPECT_NE(box.Log().find("[main][RT] failed to get platform info"), std::string::npos);
    }
  }
}

std::vector<oxd_rtt_worker_entry> ProbeDashboard(const DeviceSandbox& box) {
  unique_fd fd = box.ConnectLocal("oxu:probe_status");
  oxd_rtt_record reply = {};
  if (fd < 0 || oxu_test::ReadFully(fd.get(), reply.data, 80) != 80) return {};
  return oxu_test::DecodeWorkerList(reply);
}

// n workers of "oxu:probe_hold", each holding while its client (kept in
// clients) is open; their pids, as many as came.
std::vector<int32_t> HoldProbeWorkers(const DeviceSandbox& box, int n,
                                      std::vector<unique_fd>* clients) {
  std::vector<int32_t> workers;
  for (int i = 0; i < n; ++i) {
    clients->push_back(box.ConnectLocal("oxu:probe_hold"));
    int32_t pid = 0;
    if (oxu_test::ReadFully(clients->back().get(), &pid, sizeof(pid)) != sizeof(pid)) break;
    workers.push_back(pid);
  }
  return workers;
}

// The worker list as the configuration command server reports it.
std::vector<oxd_rtt_worker_entry> CommandServerWorkers(const DeviceSandbox& box) {
  unique_fd fd = box.ConnectLocal(OXD_RTT_SOCKET_NAME);
  oxd_rtt_record request = {};
  request.command = RTT_OXU_GET_EXCEPTION_RUNNING;
  oxd_rtt_record reply = {};
  if (fd < 0 || !oxu_test::WriteFully(fd.get(), &request, sizeof(request)) ||
      oxu_test::ReadFully(fd.get(), &reply, sizeof(reply)) != sizeof(reply)) {
    return {};
  }
  return oxu_test::DecodeWorkerList(reply);
}

// The probe build of the daemon running in its own sandbox.
class OxdSandboxProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(box_.ok()) << box_.error();
    daemon_ = box_.Start(DaemonArgv(OXU_OXD_PROBE_PATH));
    ASSERT_GT(daemon_, 0);
    ASSERT_TRUE(box_.WaitForProperty("vendor.debug.qrn.oxu.status64", "free", kWait));
    start_up_helpers_ = ParsePids(ChildrenOf(daemon_));
  }

  // The daemon's children less the helpers its start-up forked before it
  // served (they may wait for the data partition for good): its workers,
  // and the helpers forked since.
  std::vector<pid_t> Workers() const {
    std::vector<pid_t> workers;
    for (pid_t pid : ParsePids(ChildrenOf(daemon_))) {
      if (std::find(start_up_helpers_.begin(), start_up_helpers_.end(), pid) ==
          start_up_helpers_.end()) {
        workers.push_back(pid);
      }
    }
    std::sort(workers.begin(), workers.end());
    return workers;
  }
  // True once every worker and later helper has ended and been reaped.
  bool AllReaped() const {
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (!Workers().empty()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      usleep(10 * 1000);
    }
    return true;
  }

  DeviceSandbox box_;
  pid_t daemon_ = -1;
  std::vector<pid_t> start_up_helpers_;
};

// Six clients on a forking generator whose workers hold until their client
// hangs up: four workers run, two connections wait in the socket.
TEST_F(OxdSandboxProbe, PoolOfFourWorkersUnderLoad) {
  std::string boost;
  ASSERT_TRUE(box_.ReadFile(kBoostNodeFile, &boost));
  EXPECT_EQ(boost, "6 0");

  std::vector<unique_fd> clients;
  for (int i = 0; i < 6; ++i) {
    clients.push_back(box_.ConnectLocal("oxu:probe_hold"));
    ASSERT_GE(clients.back(), 0);
  }
  std::vector<pid_t> workers;
  for (int i = 0; i < 4; ++i) {
    int32_t pid = 0;
    ASSERT_EQ(oxu_test::ReadFully(clients[i].get(), &pid, sizeof(pid)), sizeof(pid));
    workers.push_back(pid);
  }
  ASSERT_TRUE(box_.WaitForLog("oxd_main: Reach maximum worker resource 4", kWait)) << box_.Log();
  EXPECT_EQ(box_.GetProperty("vendor.debug.qrn.oxu.status64"), "dumping");
  ASSERT_TRUE(box_.ReadFile(kBoostNodeFile, &boost));
  EXPECT_EQ(boost, sysconf(_SC_NPROCESSORS_CONF) == 2 ? "6 2" : "6 4");
  std::sort(workers.begin(), workers.end());
  EXPECT_EQ(Workers(), workers);

  // The command server is still served inline while the pool is full.
  std::vector<oxd_rtt_worker_entry> entries = CommandServerWorkers(box_);
  ASSERT_EQ(entries.size(), 4u);
  std::vector<pid_t> listed;
  for (const oxd_rtt_worker_entry& entry : entries) listed.push_back(entry.worker_pid);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, workers);
  EXPECT_NE(box_.Log().find("workers are full, special deal with rtt command."), std::string::npos);
  EXPECT_NE(box_.Log().find("Not enough worker to service exception"), std::string::npos);

  // SIGUSR1 starts the hang pre-dump in a helper; the daemon goes on serving.
  kill(daemon_, SIGUSR1);
  ASSERT_TRUE(box_.WaitForLog("pre-dump in /data/oxu_exp/pre_hang finished", kWait)) << box_.Log();

  // The held workers end; the two waiting connections are served next.
  for (int i = 0; i < 4; ++i) clients[i].reset();
  for (int i = 4; i < 6; ++i) {
    int32_t pid = 0;
    ASSERT_EQ(oxu_test::ReadFully(clients[i].get(), &pid, sizeof(pid)), sizeof(pid));
  }
  for (int i = 4; i < 6; ++i) clients[i].reset();
  ASSERT_TRUE(box_.WaitForProperty("vendor.debug.qrn.oxu.status64", "free", kWait));
  EXPECT_TRUE(AllReaped()) << "a zombie is left";
  ASSERT_TRUE(box_.ReadFile(kBoostNodeFile, &boost));
  EXPECT_EQ(boost, "6 0");
  EXPECT_NE(box_.Log().find("clear ppm settings"), std::string::npos);
  EXPECT_EQ(kill(daemon_, 0), 0);  // still running
}

// A worker is forked while another thread of the daemon holds a lock that
// the process's exit path takes (a sanitizer's leak check takes its
// allocator's locks there): the worker still ends once its work is done
// and is reaped.
TEST_F(OxdSandboxProbe, WorkerEndsWhileAnotherThreadHoldsALockOfTheExitPath) {
  unique_fd lock = box_.ConnectLocal("oxu:probe_lock");
  ASSERT_GE(lock, 0);
  char held = 0;
  ASSERT_EQ(oxu_test::ReadFully(lock.get(), &held, 1), 1);

  unique_fd client = box_.ConnectLocal("oxu:probe_hold");
  ASSERT_GE(client, 0);
  int32_t worker = 0;
  ASSERT_EQ(oxu_test::ReadFully(client.get(), &worker, sizeof(worker)), sizeof(worker));
  EXPECT_EQ(Workers(), std::vector<pid_t>{worker});
  client.reset();
  ASSERT_TRUE(box_.WaitForProperty("vendor.debug.qrn.oxu.status64", "free", kWait));
  EXPECT_TRUE(AllReaped());
  EXPECT_EQ(kill(daemon_, 0), 0);
}

// A worker that ends without releasing its dashboard entry (as a crashing
// one would) does not leave it behind once it is reaped.
TEST_F(OxdSandboxProbe, ReapedWorkersLeaveNoDashboardEntry) {
  std::vector<unique_fd> clients;
  std::vector<int32_t> workers = HoldProbeWorkers(box_, 2, &clients);
  ASSERT_EQ(workers.size(), 2u);
  std::vector<oxd_rtt_worker_entry> entries = ProbeDashboard(box_);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].worker_pid, workers[0]);
  EXPECT_EQ(entries[1].worker_pid, workers[1]);
  EXPECT_EQ(entries[1].exp_class, 4);
  EXPECT_EQ(entries[2].worker_pid, -1);

  clients.clear();
  ASSERT_TRUE(box_.WaitForProperty("vendor.debug.qrn.oxu.status64", "free", kWait));
  entries = ProbeDashboard(box_);
  ASSERT_EQ(entries.size(), 4u);
  for (const oxd_rtt_worker_entry& entry : entries) {
    EXPECT_EQ(entry.worker_pid, -1);
    EXPECT_EQ(entry.exception_pid, -1);
  }
}

// A report client names another process and its report outlives the
// stale bound (the probe's dashboard clock runs 400 s behind): the stale
// rule kills the worker it forked, never the process the client named.
TEST(OxdSandboxStale, ClientNamedProcessOutlivesItsStaleReport) {
  DeviceSandboxOptions options;
  options.properties = {{"persist.vendor.qrn.oxu.explevel", "4"}};
  DeviceSandbox box(DeviceOptions(options));
  ASSERT_TRUE(box.ok()) << box.error();
  ASSERT_TRUE(box.Run({"mkdir", "-p", "/data/oxu_exp", "/system_ext/bin"}).exited_ok());
  // The dumpstate step of the report never ends: its worker stays busy.
  ASSERT_TRUE(box.WriteFile("/system_ext/bin/oxu_dumpstate_v2",
                            "#!/bin/sh\n[ \"$1\" = -P ] && exit 0\nexec sleep 3600\n"));
  ASSERT_TRUE(box.Run({"chmod", "755", "/system_ext/bin/oxu_dumpstate_v2"}).exited_ok());
  pid_t victim = box.Start({"/bin/sleep", "3600"});
  ASSERT_GT(victim, 0);
  ASSERT_GT(box.Start({"/usr/bin/env", std::string("OXD_NODE_ROOT=") + kNodeRoot,
                       "OXD_PROBE_DASHBOARD_AGE=400", OXU_OXD_PROBE_PATH}),
            0);
  ASSERT_TRUE(box.WaitForProperty("vendor.debug.qrn.oxu.status64", "free", kWait));

  std::thread reporter([&] {
    box.InNetworkNamespace([&] {
      oxu_test::Report report{12, static_cast<uint32_t>(victim), 12, 0, "", "", {}};
      oxu_test::SendReport(oxu_get_ps_socket_server_name(-1), report);
    });
  });
  ASSERT_TRUE(box.WaitForLog("/system_ext/bin/oxu_dumpstate_v2: filepath", kWait)) << box.Log();
  // Three more workers fill the pool; the next pass finds every entry stale.
  std::vector<unique_fd> holders;
  std::vector<int32_t> held = HoldProbeWorkers(box, 3, &holders);
  ASSERT_EQ(held.size(), 3u);
  const std::string victim_text = std::to_string(victim);
  EXPECT_TRUE(box.WaitForLog("exception:" + victim_text + "\n", kWait)) << box.Log();
  // The entries are released in table order, the report's first: once the
  // last holder's is, every signal of that pass has gone out.
  const std::string last = std::to_string(held.back());
  ASSERT_TRUE(box.WaitForLog("kill worker:" + last + " exception:" + last, kWait)) << box.Log();
  reporter.join();  // its worker was killed: the connection closed

  std::ifstream stat("/proc/" + victim_text + "/stat");
  std::string fields[3];
  ASSERT_TRUE(stat >> fields[0] >> fields[1] >> fields[2]) << "the named process is gone";
  EXPECT_NE(fields[2], "Z") << "the named process was killed";
}

}  // namespace
