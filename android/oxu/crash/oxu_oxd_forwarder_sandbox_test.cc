// The core forwarder's road end to end: a program crashes in the device
// sandbox and is held there as the kernel holds it during its core dump,
// the driver stand-in answers its snapshot, and the forwarder double
// announces it. The finished package is read back with unzip.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <cutils/sockets.h>
#include <gtest/gtest.h>

#include "crash_road_sandbox_fixture.h"
#include "gdb_reference.h"
#include "liboxd.h"
#include "oxd_sandbox_test_support.h"
#include "package_test_support.h"

namespace {

using namespace oxd_sandbox;
using namespace oxd_crash_road;
using oxd_package_test::Shell;

TEST_F(OxdForwarder, CrashBecomesPackageWithOfflineFrames) {
  oxu_test::GdbCrash gdb = oxu_test::GdbRun(kProgram);
  ASSERT_GE(gdb.functions.size(), 3u);
  auto [pid, signal] = Crash("system_server");
  ASSERT_FALSE(pid.empty());
  EXPECT_EQ(signal, "11");

  const std::string out = Forward({pid, signal, "tid", pid});
  const std::string prefix = "answer 0 /data/oxu_exp/temp/db.";
  ASSERT_EQ(out.rfind(prefix, 0), 0u) << out << box_->Log();
  EXPECT_NE(out.find("/COREDUMP\nack 0\n"), std::string::npos) << out;
  ASSERT_TRUE(box_->WaitForLog("oxd_report_complete: OK find db slot", kWait)) << box_->Log();

  // system_server is critical: a FATAL package.
  const std::string cls = oxu_get_class_name(3);
  const std::string slot = "/data/oxu_exp/db.fatal.00." + cls;
  const std::string archive = PlainArchive(slot + "/db.fatal.00." + cls + ".dbg");
  auto [rc, listing] = Shell("unzip -t -P " + std::string(kSecret) + " '" + archive + "'");
  EXPECT_EQ(rc, 0) << listing;
  EXPECT_EQ(oxd_package_test::ArchiveReadersComplain(archive, kSecret), "");
  // The core the forwarder was told to write is kept beside the archive.
  EXPECT_EQ(Read(slot + "/COREDUMP"), "core of the crashed process\n");

  const std::string main_text = Entry(archive, "__exp_main.txt");
  EXPECT_NE(main_text.find("Exception Type: SIGSEGV\n"), std::string::npos) << main_text;
  EXPECT_NE(main_text.find("pid: " + pid + ", tid: " + pid), std::string::npos) << main_text;
  // The offline unwinder's frames name the functions gdb names.
  for (size_t i = 0; i < 3; ++i) {
    char frame[16];
    snprintf(frame, sizeof(frame), "  #%02zu pc ", i);
    size_t at = main_text.find(frame);
    ASSERT_NE(at, std::string::npos) << main_text;
    std::string line = main_text.substr(at, main_text.find('\n', at) - at);
    EXPECT_NE(line.find("system_server (" + gdb.functions[i] + "+"), std::string::npos) << line;
  }
  // The snapshot and the page maps are in the package.
  EXPECT_NE(Entry(archive, "PROCESS_REGS").find("rip"), std::string::npos);
  EXPECT_NE(Entry(archive, "PROCESS_MAPS_RAW").find("/data/local/tmp/system_server"),
            std::string::npos);
  EXPECT_EQ(Entry(archive, "PROCESS_STACK").rfind("stack (start:0x", 0), 0u);
  EXPECT_FALSE(Entry(archive, "PROCESS_PAGEMAP.RAW-" + pid).empty());
  EXPECT_NE(Entry(archive, "PROCESS_PAGEMAP.SUMMARY_KPAGEFLAGS-" + pid).find("[START]"),
            std::string::npos);

  // The real-time monitor: 600 s before the package, 570 s after.
  const std::string requests = Read(std::string(kNodeRoot) + "/dev/oxd_requests.log");
  size_t raised = requests.find("/dev/RT_Monitor 0x8004700a 5812000000000000\n");
  size_t normal = requests.find("/dev/RT_Monitor 0x8004700a 3a12000000000000\n");
  ASSERT_NE(raised, std::string::npos) << requests;
  ASSERT_NE(normal, std::string::npos) << requests;
  EXPECT_LT(raised, normal);

  // The dashboard reports a crash twice; the third time within two minutes
  // is a duplicate: status 2, no acknowledgement.
  EXPECT_EQ(Forward({pid, signal, "tid", pid}).rfind(prefix, 0), 0u);
  EXPECT_EQ(Forward({pid, signal, "tid", pid}), "answer 2 \nclosed\n");
  EXPECT_TRUE(box_->WaitForLog("oxd_ne_core_session: skip duplicated exception", kWait));
}

TEST_F(OxdForwarder, AnswersAsTheCrashIsJudged) {
  const std::string cts = Live("CtsVictim");
  const std::string java = Live("app_process64");
  ASSERT_FALSE(cts.empty());
  ASSERT_FALSE(java.empty());
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      {"a cts process is skipped", {cts, "6", "tid", cts}, "answer 2 \nclosed\n"},
      {"a java process without libart.so is skipped", {java, "6", "tid", java},
       "answer 2 \nclosed\n"},
      {"init gets no answer", {"1", "11", "tid", "1"}, "no answer\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Forward(c.args), c.out);
  }
  EXPECT_TRUE(box_->WaitForLog("skip /data/local/tmp/CtsVictim NE", kWait));
  EXPECT_TRUE(box_->WaitForLog("java process without libart.so", kWait));
  EXPECT_TRUE(box_->WaitForLog("init NE.", kWait));
}

// A forwarder that never names the crashed thread: tid 0, and the package
// says where the backtrace is instead.
TEST_F(OxdForwarder, SilentForwarderLeavesThePlaceholder) {
  const std::string pid = Live("silent_victim");
  ASSERT_FALSE(pid.empty());
  const std::string out = Forward({pid, "11", "silent"});
  ASSERT_EQ(out.rfind("answer 0 /data/oxu_exp/temp/db.", 0), 0u) << out;
  EXPECT_NE(out.find("\nack 0\n"), std::string::npos) << out;
  ASSERT_TRUE(box_->WaitForLog("oxd_report_complete: OK find db slot", kWait)) << box_->Log();
  const std::string cls = oxu_get_class_name(3);
  const std::string slot = "/data/oxu_exp/db.00." + cls;
  const std::string main_text =
      Entry(PlainArchive(slot + "/db.00." + cls + ".dbg"), "__exp_main.txt");
  EXPECT_NE(main_text.find("pid: " + pid + ", tid: 0\n"), std::string::npos) << main_text;
  EXPECT_NE(main_text.find("Backtrace: \n  Not Available - Please Use Coredump to Get Backtrace"),
            std::string::npos)
      << main_text;
}

// A permissive device also gets the daemon's own tombstone, kept as the
// package's detail file.
TEST_F(OxdForwarderPermissive, TombstoneBecomesTheDetailFile) {
  oxu_test::GdbCrash gdb = oxu_test::GdbRun(kProgram);
  ASSERT_GE(gdb.functions.size(), 1u);
  auto [pid, signal] = Crash("crashing_victim");
  ASSERT_FALSE(pid.empty());
  const std::string out = Forward({pid, signal, "tid", pid});
  ASSERT_EQ(out.rfind("answer 0 /data/oxu_exp/temp/db.", 0), 0u) << out;
  ASSERT_TRUE(box_->WaitForLog("oxd_report_complete: OK find db slot", kWait)) << box_->Log();
  const std::string cls = oxu_get_class_name(3);
  const std::string archive =
      PlainArchive("/data/oxu_exp/db.00." + cls + "/db.00." + cls + ".dbg");
  const std::string detail = Entry(archive, "_exp_detail.txt");
  EXPECT_NE(detail.find("pid: " + pid + ", tid: " + pid + ", name: "), std::string::npos)
      << detail;
  EXPECT_NE(detail.find("signal 11 (SIGSEGV), code 1 (SEGV_MAPERR), fault addr 0x10\n"),
            std::string::npos)
      << detail;
  EXPECT_NE(detail.find("crashing_victim (" + gdb.functions[0] + "+"), std::string::npos)
      << detail;
  EXPECT_NE(Entry(archive, "__exp_main.txt").find("crashing_victim (" + gdb.functions[0] + "+"),
            std::string::npos);
}

// The crash's own forwarder socket: its name is no secret, so a peer that
// is not the forwarder program is refused and the wait goes on; the real
// forwarder then gets the package's COREDUMP path. Its completion is noted
// only when its byte comes.
TEST_F(OxdForwarder, CrashSocketServesOnlyTheForwarder) {
  const std::string impostor = std::string(OXU_CRASH_PEER_DIR) + "/oxu_core_forwarder";
  struct Case {
    const char* what;
    const char* victim;
    std::vector<std::string> forwarder_args;
    const char* end;
    std::string log;
  } const cases[] = {
      {"a forwarder that sends its byte has completed", "socket_victim", {}, "sent\n",
       ") completed"},
      {"one that hangs up has not", "hangup_victim", {"hangup"}, "",
       ") ended without its byte"},
  };
  int slot = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string pid = Live(c.victim);
    ASSERT_FALSE(pid.empty());
    // The socket is there before the crash dumper is released.
    const std::string out = CrashDump(pid, std::string("/data/local/tmp/") + c.victim);
    ASSERT_EQ(out.rfind("copy done|/data/oxu_exp/temp/db.", 0), 0u) << out;

    const size_t refusals = Count(box_->Log(), "refused a peer that is not the core forwarder");
    EXPECT_EQ(box_->Run({impostor, "session", pid}).out, "no answer\n");
    EXPECT_TRUE(box_->WaitForLog("claims to be oxu_core_forwarder but runs " + impostor, kWait));
    std::vector<std::string> argv = {kCoreForwarderPath, "session", pid};
    argv.insert(argv.end(), c.forwarder_args.begin(), c.forwarder_args.end());
    const std::string served = box_->Run(argv).out;
    EXPECT_EQ(served.rfind("answer 0 /data/oxu_exp/temp/db.", 0), 0u) << served;
    const size_t core = served.find("/COREDUMP\n");
    ASSERT_NE(core, std::string::npos) << served;
    EXPECT_EQ(served.substr(core), std::string("/COREDUMP\n") + c.end);
    EXPECT_EQ(Count(box_->Log(), "refused a peer that is not the core forwarder"), refusals + 1);
    // The forwarder's outcome is logged before its package takes its slot.
    const std::string index = "INDEX: '/data/oxu_exp/db.0" + std::to_string(slot++) + ".";
    ASSERT_TRUE(box_->WaitForLog(index, kWait)) << box_->Log();
    EXPECT_EQ(Count(box_->Log(), c.log), 1u) << box_->Log();
    // The core the forwarder wrote is kept beside the archive, for owner
    // and group alone; the dump file the crash dumper left empty is not.
    const std::string kept = box_->HostPath(LatestSlot() + "/COREDUMP");
    EXPECT_EQ(oxd_package_test::ReadWhole(kept), "core of the crashed process\n");
    EXPECT_EQ(Shell("stat -c %a '" + kept + "'").second, "660\n");
    EXPECT_NE(access(box_->HostPath(LatestSlot() + "/MINIDUMP").c_str(), F_OK), 0);
  }
}

// The dump the crash dumper writes on its road (a mini dump, or a native
// core dump where the kernel's core is not taken) is kept beside the
// archive like the forwarder's core: owned by the crash dumper that asked
// for it, for owner and group alone.
TEST_F(OxdForwarder, CrashDumpersDumpIsKeptForItsOwner) {
  constexpr uid_t kCrashDumper = 1066;
  const std::vector<std::string> as_crash_dumper = {
      "--reuid", std::to_string(kCrashDumper), "--regid", std::to_string(kCrashDumper),
      "--clear-groups"};
  struct Case {
    const char* what;
    const char* victim;
    std::vector<std::pair<std::string, std::string>> properties;
    std::string dump;
    std::string other;
  } const cases[] = {
      {"a mini dump by default", "mini_victim", {}, "MINIDUMP", "NCOREDUMP"},
      {"a native core dump when the kernel's core is not taken", "native_victim",
       {{"persist.vendor.oxu.dynamic_coredump", "1"}, {"persist.vendor.oxuv.core.dump", "enable"}},
       "NCOREDUMP", "MINIDUMP"},
  };
  int slot = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [name, value] : c.properties) ASSERT_TRUE(box_->SetProperty(name, value));
    const std::string pid = Live(c.victim);
    ASSERT_FALSE(pid.empty());
    const std::string text = "dump of " + std::string(c.victim) + "\n";
    const std::string out = CrashDump(pid, std::string("/data/local/tmp/") + c.victim,
                                      as_crash_dumper, {"write", text});
    ASSERT_EQ(out.rfind("copy done|/data/oxu_exp/temp/db.", 0), 0u) << out << box_->Log();
    EXPECT_NE(out.find("/" + c.dump + "<0>\nwrote\n"), std::string::npos) << out;
    // The forwarder ends the session; its core is kept as well.
    const std::string served = box_->Run({kCoreForwarderPath, "session", pid}).out;
    EXPECT_EQ(served.rfind("answer 0 /data/oxu_exp/temp/db.", 0), 0u) << served;
    const std::string index = "INDEX: '/data/oxu_exp/db.0" + std::to_string(slot++) + ".";
    ASSERT_TRUE(box_->WaitForLog(index, kWait)) << box_->Log();

    const std::string kept = box_->HostPath(LatestSlot() + "/" + c.dump);
    EXPECT_EQ(oxd_package_test::ReadWhole(kept), text);
    struct stat st = {};
    ASSERT_EQ(lstat(kept.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_uid, kCrashDumper);
    EXPECT_EQ(st.st_gid, kCrashDumper);
    EXPECT_EQ(oxd_package_test::ReadWhole(box_->HostPath(LatestSlot() + "/COREDUMP")),
              "core of the crashed process\n");
    EXPECT_NE(access(box_->HostPath(LatestSlot() + "/" + c.other).c_str(), F_OK), 0);
  }
}

// When no forwarder can come the session does not wait for one: the crashed
// process is gone, no forwarder program is installed, or another process
// holds the socket's name. Without a forwarder the package gets the kernel
// and Android logs instead (the device's dmesg and logcat, played here).
TEST_F(OxdForwarder, NoWaitForAForwarderThatCannotCome) {
  ASSERT_TRUE(box_->WriteFile("/system/bin/dmesg", "#!/bin/sh\necho kernel log lines\n"));
  ASSERT_TRUE(box_->WriteFile("/system/bin/logcat", "#!/bin/sh\necho android log lines\n"));
  ASSERT_TRUE(box_->Run({"chmod", "755", "/system/bin/dmesg", "/system/bin/logcat"}).exited_ok());

  // A crashed process that has already gone.
  pid_t gone = box_->Start({"/bin/true"});
  ASSERT_GT(gone, 0);
  box_->Wait(gone);
  const std::string gone_pid = std::to_string(gone);
  EXPECT_EQ(CrashDump(gone_pid, "/data/local/tmp/gone_victim").rfind("copy done|", 0), 0u);
  EXPECT_TRUE(box_->WaitForLog("process " + gone_pid + " is gone", kWait)) << box_->Log();
  ASSERT_TRUE(box_->WaitForLog("oxd_report_complete: OK find db slot", kWait)) << box_->Log();
  const std::string archive = LatestArchive();
  EXPECT_EQ(Entry(archive, "SYS_KERNEL_LOG_CORE_POST"), "kernel log lines\n");
  EXPECT_EQ(Entry(archive, "SYS_ANDROID_LOG_CORE_POST"), "android log lines\n");

  // The forwarder's name is taken before the session would bind it.
  const std::string squatted = Live("squatted_victim");
  ASSERT_FALSE(squatted.empty());
  unique_fd squatter;
  box_->InNetworkNamespace([&] {
    squatter.reset(socket_local_server(("com.qrn.oxu.core_forwarder." + squatted).c_str(),
                                       ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM));
  });
  ASSERT_GE(squatter, 0);
  EXPECT_EQ(CrashDump(squatted, "/data/local/tmp/squatted_victim").rfind("copy done|", 0), 0u);
  EXPECT_TRUE(box_->WaitForLog("com.qrn.oxu.core_forwarder." + squatted +
                                   " is taken by another process",
                               kWait))
      << box_->Log();

  // No forwarder program: a running crashed process waits for nothing.
  ASSERT_TRUE(box_->SetProperty("ro.vendor.oxu.core_forwarder_programs", "/system/bin/none"));
  const std::string alone = Live("alone_victim");
  ASSERT_FALSE(alone.empty());
  EXPECT_EQ(CrashDump(alone, "/data/local/tmp/alone_victim").rfind("copy done|", 0), 0u);
  EXPECT_TRUE(box_->WaitForLog("no core forwarder is installed", kWait)) << box_->Log();
}

}  // namespace
