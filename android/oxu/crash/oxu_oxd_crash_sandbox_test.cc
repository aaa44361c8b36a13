// The real daemon in the device sandbox: crash announcements on the native
// crash socket from peers known and unknown by name.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "liboxd.h"
#include "oxd_sandbox_test_support.h"
#include "oxu_test_clients.h"
#include "package_test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define OXU_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OXU_UNDER_ASAN 1
#endif
#endif

namespace {

using namespace oxd_sandbox;


constexpr char kTombstoneWithBacktrace[] =
    "*** *** *** *** *** *** *** *** *** *** *** *** *** *** *** ***\n"
    "pid: 4321, tid: 4322, name: worker  >>> /system/bin/victim <<<\n"
    "signal 11 (SIGSEGV), code 1 (SEGV_MAPERR), fault addr 0x10\n"
    "\nbacktrace:\n"
    "    #00 pc 0000000000001234  /system/bin/victim (crash+4)\n"
    "\nmemory near x0:\n";

class OxdCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    DeviceSandboxOptions options;
    options.binds = CrashPeerBinds(OXU_CRASH_PEER_DIR);
    // A user build whose kernel forwards cores.
    options.properties = {{"persist.vendor.oxu.dynamic_coredump", "1"}};
    for (const auto& property : ExtraProperties()) options.properties.push_back(property);
    box_.emplace(DeviceOptions(options));
    ASSERT_TRUE(box_->ok()) << box_->error();
    ASSERT_TRUE(PlantUnusableExceptionRoot(*box_));
    daemon_ = box_->Start(DaemonArgv(OXU_OXD_PATH));
    ASSERT_GT(daemon_, 0);
    ASSERT_TRUE(box_->WaitForProperty("vendor.debug.qrn.oxu.status64", "free", kWait));
    ASSERT_EQ(mkdir(box_->HostPath("/data/tombstones").c_str(), 0771), 0);
  }

  // Runs the peer named name from its device path (from the build tree,
  // where it is an impostor, when name starts with "impostor:"); its output.
  std::string Announce(const std::string& name, std::vector<std::string> args) {
    const std::string impostor = "impostor:";
    std::string program = name.rfind(impostor, 0) == 0
                              ? std::string(OXU_CRASH_PEER_DIR) + "/" + name.substr(impostor.size())
                          : name == "other_peer" ? std::string(OXU_CRASH_PEER_DIR) + "/" + name
                                                 : "/system/bin/" + name;
    std::vector<std::string> argv = {program, oxu_get_socket_server_name()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = box_->Run(argv);
    return result.out;
  }

  virtual std::vector<std::pair<std::string, std::string>> ExtraProperties() const { return {}; }

  std::optional<DeviceSandbox> box_;
  pid_t daemon_ = -1;
};

// A device whose list of crash dumpers is longer than the fixed-size
// property calls' 91 characters, with the 64-bit dumper listed last.
class OxdCrashLongPeerList : public OxdCrash {
 protected:
  std::vector<std::pair<std::string, std::string>> ExtraProperties() const override {
    std::string list;
    for (int i = 0; list.size() < 180; ++i) {
      list += "/vendor/bin/hw/crash_dump_" + std::to_string(i) + ",";
    }
    list += kCrashDump64Path;
    return {{"ro.vendor.oxu.crash_dump_programs", list}};
  }
};

TEST_F(OxdCrashLongPeerList, TheLastProgramListedIsACrashPeer) {
  ASSERT_TRUE(box_->WriteFile("/data/tombstones/.temporary1", kTombstoneWithBacktrace));
  EXPECT_EQ(Announce("crash_dump64", {"0", "0", "0", "path", "/data/tombstones/.temporary1"}),
            "ack 0\n");
  EXPECT_TRUE(box_->WaitForLog("oxd_crash_dump_session: oxd_report_dump_open failed", kWait));
  // The 32-bit dumper, no longer listed, is refused.
  EXPECT_EQ(Announce("crash_dump32", {"0", "0", "0", "path", "/data/tombstones/.temporary1"}),
            "closed\n");
}

TEST_F(OxdCrash, PeersAreServedByNameAndRequest) {
  ASSERT_TRUE(box_->WriteFile("/data/tombstones/.temporary1", kTombstoneWithBacktrace));
  ASSERT_TRUE(box_->WriteFile("/data/tombstones/.temporary2", "pid: 1, tid: 1, name: a  >>> b <<<\n"));
  const std::string daemon = std::to_string(daemon_);
  struct Case {
    const char* what;
    const char* peer;
    std::vector<std::string> args;
    const char* reply;
    std::string log;
  } cases[] = {
      {"with no package root the crash dumper still gets the zero byte",
       "crash_dump64", {"0", "0", "0", "path", "/data/tombstones/.temporary1"}, "ack 0\n",
       "oxd_crash_dump_session: oxd_report_dump_open failed"},
      {"the 32-bit crash dumper is served too", "crash_dump32",
       {"0", "0", "0", "path", "/data/tombstones/.temporary1"}, "ack 0\n",
       "receive requirement from crash_dump32"},
      {"a tombstone without backtrace gets the zero byte", "crash_dump64",
       {"0", "0", "0", "path", "/data/tombstones/.temporary2"}, "ack 0\n",
       "parse_tombstone: backtrace found failed"},
      {"a path outside the temporary tombstones is refused", "crash_dump64",
       {"0", "0", "0", "path", "/data/tombstones/tombstone_01"}, "ack 0\n",
       "parse_tombstone invalid tombstone path: /data/tombstones/tombstone_01"},
      {"a planted link is not followed", "crash_dump64",
       {"0", "0", "0", "path", "/data/tombstones/.temporary3"}, "ack 0\n",
       "failed to fopen tombstone file '/data/tombstones/.temporary3'"},
      {"another action is refused whoever asks", "crash_dump64",
       {"1", "0", "0", "path", "/data/tombstones/.temporary1"}, "closed\n",
       "read_request: abnormal crash notify"},
      {"an unknown peer is refused", "other_peer", {"0", "0", "0", "tid", "5"}, "closed\n",
       "crash msg not from oxu_core_forwarder or crash_dump"},
      {"an impostor named like the crash dumper is refused", "impostor:crash_dump64",
       {"0", "0", "0", "path", "/data/tombstones/.temporary1"}, "closed\n",
       "claims to be crash_dump but runs " + std::string(OXU_CRASH_PEER_DIR) + "/crash_dump64"},
      {"after the impostor the crash dumper is still served", "crash_dump64",
       {"0", "0", "0", "path", "/data/tombstones/.temporary1"}, "ack 0\n",
       "oxd_crash_dump_session: oxd_report_dump_open failed"},
  };
  ASSERT_EQ(symlink("/data/tombstones/.temporary1",
                    box_->HostPath("/data/tombstones/.temporary3").c_str()),
            0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Announce(c.peer, c.args), c.reply);
    EXPECT_TRUE(box_->WaitForLog(c.log, kWait));
  }
}

// The crash dumper's dialogue: "copy done", its reply, the dump path and the
// zero byte; a refused reply or a skipped process still gets the zero byte,
// and the daemon serves the next crash.
TEST_F(OxdCrash, CrashDumperDialogue) {
  ASSERT_TRUE(MakeExceptionRoot(*box_));
  // One process per case: the dashboard drops a repeated crash.
  auto tombstone = [](const std::string& name) {
    std::string text = kTombstoneWithBacktrace;
    return text.replace(text.find("/system/bin/victim <<<"), 18, "/system/bin/" + name);
  };
  struct Case {
    const char* what;
    const char* process;
    std::vector<std::string> reply;
    const char* answer_start;  // the dump path follows when it ends in '|'
    const char* log;
  } cases[] = {
      {"terminated reply gets a mini dump path", "victim1", {"start dumping", "nul"},
       "copy done|", "writing crash_temporary_file_notify successfully"},
      {"reply followed by another character is refused", "victim2", {"start dumping!"},
       "copy done|<0>", "oxd_crash_dump_session: read_resp failed"},
      {"reply without terminator is taken", "victim3", {"start dumping"}, "copy done|",
       "writing crash_temporary_file_notify successfully"},
      {"a skipped process gets only the zero byte", "traced", {"start dumping"}, "<0>",
       "skip /system/bin/traced NE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = tombstone(c.process);
    ASSERT_TRUE(box_->WriteFile("/data/tombstones/.temporary1", text));
    std::vector<std::string> args = {"0", "0", "0", "path", "/data/tombstones/.temporary1",
                                     "reply"};
    args.insert(args.end(), c.reply.begin(), c.reply.end());
    std::string out = Announce("crash_dump64", args);
    std::string start = c.answer_start;
    ASSERT_EQ(out.substr(0, start.size()), start) << out;
    EXPECT_TRUE(box_->WaitForLog(c.log, kWait));
    if (start.back() != '|') {
      EXPECT_EQ(out, start + "\n");
      continue;
    }
    // "<package folder>/MINIDUMP", then the zero byte; the package is done.
    std::string tail = out.substr(start.size());
    ASSERT_GE(tail.size(), 13u) << out;
    EXPECT_EQ(tail.substr(tail.size() - 13), "/MINIDUMP<0>\n") << out;
    EXPECT_TRUE(box_->WaitForLog("writing " + tail.substr(0, tail.size() - 4) + " path", kWait));
  }
}

// The forwarder's crash names the process and its thread; with no package
// root the forwarder still gets its answer (status 0, no path) and no
// acknowledgement. An impostor of the forwarder gets nothing.
TEST_F(OxdCrash, CoreForwarderIsAnsweredWhenThePackageCannotOpen) {
  const std::string daemon = std::to_string(daemon_);
  auto run = [&](const std::string& program) {
    return box_->Run({program, oxu_get_socket_server_name(), daemon, "11", "tid", "77"}).out;
  };
  // The daemon hangs up on an impostor without reading: the impostor finds
  // no answer, or cannot even write its announcement when the hang-up
  // comes first.
  const std::string impostor = run(std::string(OXU_CRASH_PEER_DIR) + "/oxu_core_forwarder");
  EXPECT_TRUE(impostor == "no answer\n" || impostor.empty()) << impostor;
  EXPECT_TRUE(box_->WaitForLog("claims to be oxu_core_forwarder but runs", kWait));
  EXPECT_EQ(run(kCoreForwarderPath), "answer 0 \nclosed\n") << box_->Log();
  EXPECT_TRUE(box_->WaitForLog("pid: " + daemon + ", tid: 77, >>> " + OXU_OXD_PATH + " <<<", kWait));
  EXPECT_TRUE(box_->WaitForLog("oxd_ne_core_session: oxd_report_dump_open failed", kWait));
}

// The crash dumper hangs up before the acknowledgement: the crashed
// process, still running under its name, gets its signal again, through
// the process descriptor taken when the session learnt its pid.
TEST_F(OxdCrash, CrashedProcessIsSignalledWhenTheAcknowledgementFails) {
  ASSERT_TRUE(MakeExceptionRoot(*box_));
  ASSERT_TRUE(box_->Run({"cp", std::string(OXU_TESTING_DIR) + "/oxu_crashing_program",
                         "/data/local/tmp/ack_victim"})
                  .exited_ok());
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  pid_t victim = box_->Start({"/data/local/tmp/ack_victim", "hold"}, -1, out[1]);
  close(out[1]);
  ASSERT_GT(victim, 0);
  char ready[6] = {};
  ASSERT_EQ(read(out[0], ready, sizeof(ready)), 6);
  close(out[0]);
  std::string text = kTombstoneWithBacktrace;
  text.replace(text.find("pid: 4321"), 9, "pid: " + std::to_string(victim));
  text.replace(text.find("/system/bin/victim <<<"), 18, "/data/local/tmp/ack_victim");
  ASSERT_TRUE(box_->WriteFile("/data/tombstones/.temporary7", text));
  EXPECT_EQ(Announce("crash_dump64", {"0", "0", "0", "path", "/data/tombstones/.temporary7",
                                      "hangup"}),
            "hung up\n");
  // The wait for the victim is bounded by the daemon's own line first.
  ASSERT_TRUE(box_->WaitForLog("sent 11 to " + std::to_string(victim), kWait)) << box_->Log();
  // It ends of the signal. Under the address sanitizer its own handler
  // takes SIGSEGV and ends the process after the report, by an exit or by
  // an abort as ASAN_OPTIONS say.
  int status = box_->Wait(victim);
#ifdef OXU_UNDER_ASAN
  if (WIFSIGNALED(status)) {
    EXPECT_TRUE(WTERMSIG(status) == SIGSEGV || WTERMSIG(status) == SIGABRT) << status;
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
  }
#else
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
#endif
}

// Report clients that trickle their answers, a byte a second, hold their
// workers; the report server never takes the last one, so a native crash
// announced meanwhile is packaged while they still trickle. Their workers
// are on the dashboard although none has opened its package yet.
TEST_F(OxdCrash, CrashIsServedWhileReportClientsTrickle) {
  ASSERT_TRUE(MakeExceptionRoot(*box_));
  ASSERT_TRUE(box_->SetProperty("persist.vendor.qrn.oxu.client.deadline_s", "600"));
  const std::string client = oxd_package_test::ReadWhole(OXU_REPORT_CLIENT_PY);
  ASSERT_FALSE(client.empty());
  std::vector<pid_t> tricklers;
  std::vector<unique_fd> outputs;  // open until the end: a trickler never sees its output close
  for (int i = 0; i < 4; ++i) {
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    outputs.emplace_back(out[0]);
    tricklers.push_back(box_->Start({"/usr/bin/python3", "-c", client,
                                     oxu_get_ps_socket_server_name(-1), "12", "0", "12", "0",
                                     "3=trickle"},
                                    -1, out[1]));
    close(out[1]);
    ASSERT_GT(tricklers.back(), 0);
    EXPECT_EQ(ReadLine(out[0]), "connected");
    // The first three get a worker, which asks them for their process; the
    // fourth waits in the socket.
    if (i < 3) EXPECT_EQ(ReadLine(out[0]), "trickling 3");
  }
  std::vector<oxd_rtt_worker_entry> entries;
  box_->InNetworkNamespace([&] {
    std::optional<oxd_rtt_record> reply =
        oxu_test::SendRttCommand(RTT_OXU_GET_EXCEPTION_RUNNING, 0);
    if (reply) entries = oxu_test::DecodeWorkerList(*reply);
  });
  ASSERT_EQ(entries.size(), 4u);
  int busy = 0;
  for (const oxd_rtt_worker_entry& entry : entries) busy += entry.worker_pid > 0;
  EXPECT_EQ(busy, 3) << "workers asking their clients are on the dashboard";

  ASSERT_TRUE(box_->WriteFile("/data/tombstones/.temporary1", kTombstoneWithBacktrace));
  std::string out;
  std::thread crash([&] {
    out = Announce("crash_dump64", {"0", "0", "0", "path", "/data/tombstones/.temporary1",
                                    "reply", "start dumping"});
  });
  const bool packaged = box_->WaitForLog("oxd_report_complete: OK find db slot", kWait);
  EXPECT_TRUE(packaged) << box_->Log();
  EXPECT_EQ(box_->Log().find("the client's time is up"), std::string::npos)
      << "the reports were still trickling";
  for (pid_t pid : tricklers) kill(pid, SIGKILL);  // their workers end, the crash is served
  crash.join();
  EXPECT_EQ(out.rfind("copy done|", 0), 0u) << out;
}

TEST_F(OxdCrash, RequestInTwoPiecesIsRefused) {
  unique_fd fd = box_->ConnectLocal(oxu_get_socket_server_name());
  ASSERT_GE(fd, 0);
  char half[10] = {};
  ASSERT_TRUE(oxu_test::WriteFully(fd.get(), half, sizeof(half)));
  EXPECT_TRUE(box_->WaitForLog("invalid crash request of size 10", kWait));
  char byte;
  EXPECT_EQ(oxu_test::ReadFully(fd.get(), &byte, 1), 0u);  // closed, no reply
}

}  // namespace
