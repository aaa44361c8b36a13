// The crash roads in the device sandbox, as the sandbox tests of packages
// drive them: crashed processes held as the kernel holds them, the crash
// dumper and the core forwarder doubles at their device paths, and the
// finished packages read back. One fixture, included by each test file.
#ifndef OXU_CRASH_ROAD_SANDBOX_FIXTURE_H_
#define OXU_CRASH_ROAD_SANDBOX_FIXTURE_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <device_sandbox/device_sandbox.h>
#include <gtest/gtest.h>

#include "archive_scramble.h"
#include "liboxd.h"
#include "oxd_sandbox_test_support.h"
#include "package_test_support.h"

namespace oxd_crash_road {

using namespace oxd_sandbox;
using oxd_package_test::Shell;
using oxd_package_test::Stored;

inline constexpr char kSecret[] = "sandbox-forwarder-pw";
inline const std::string kProgram = std::string(OXU_TESTING_DIR) + "/oxu_crashing_program";

class OxdForwarder : public ::testing::Test {
 protected:
  void SetUp() override {
    DeviceSandboxOptions options;
    options.binds = CrashPeerBinds(OXU_CRASH_PEER_DIR);
    options.properties = {{"persist.vendor.qrn.oxu.explevel", "4"},
                          {"ro.vendor.oxu.basic", "yes"},
                          {"ro.vendor.oxu.db_secret", kSecret},
                          {"ro.build.type", "userdebug"}};
    options.selinux = selinux_;
    box_.emplace(DeviceOptions(options));
    ASSERT_TRUE(box_->ok()) << box_->error();
    // A small data partition of its own, so that filling it is quick: an
    // ext4 image with a share kept back for root, on a loop device, or a
    // tmpfs (which keeps nothing back).
    if (data_mb_ > 0 && data_root_percent_ > 0) {
      char image[] = "/tmp/oxu_data_XXXXXX";
      const int fd = mkstemp(image);
      ASSERT_GE(fd, 0);
      close(fd);
      data_image_ = image;
      const std::string mkfs = "mkfs.ext4 -q -F -m " + std::to_string(data_root_percent_) + " '" +
                               data_image_ + "' " + std::to_string(data_mb_) + "M";
      ASSERT_EQ(std::system(mkfs.c_str()), 0) << mkfs;
      // Mounted in the sandbox's mount namespace only, through a node of
      // the loop device in the sandbox's /dev; the device is let go (it
      // goes with the last mount of it).
      const std::string attach = "losetup -f --show '" + data_image_ + "'";
      FILE* loop = popen(attach.c_str(), "r");
      ASSERT_NE(loop, nullptr);
      char device[64] = {};
      const bool attached = fgets(device, sizeof(device), loop) != nullptr;
      pclose(loop);
      ASSERT_TRUE(attached) << attach;
      device[strcspn(device, "\n")] = '\0';
      struct stat st = {};
      ASSERT_EQ(stat(device, &st), 0) << device;
      const std::string mount =
          "nsenter -t " + std::to_string(box_->holder_pid()) + " -m -r sh -c 'mknod /dev/oxu_data b " +
          std::to_string(major(st.st_rdev)) + " " + std::to_string(minor(st.st_rdev)) +
          " && mount /dev/oxu_data /data'";
      const int mounted = std::system(mount.c_str());
      std::system(("losetup -d " + std::string(device)).c_str());
      ASSERT_EQ(mounted, 0) << mount;
      ASSERT_TRUE(box_->Run({"chmod", "0771", "/data"}).exited_ok());
    } else if (data_mb_ > 0) {
      ASSERT_TRUE(box_->Run({"mount", "-n", "-t", "tmpfs", "-o",
                             "size=" + std::to_string(data_mb_) + "m,mode=0771", "tmpfs", "/data"})
                      .exited_ok());
    }
    ASSERT_TRUE(box_->Run({"mkdir", "-p", "/data/oxu_exp", "/data/local/tmp", "/data/tombstones"})
                    .exited_ok());
    daemon_ = box_->Start(DaemonArgv(OXU_OXD_PATH));
    ASSERT_GT(daemon_, 0);
    ASSERT_TRUE(box_->WaitForProperty("vendor.debug.qrn.oxu.status64", "free", kWait));
    char tmpl[] = "/tmp/oxu_fwd_XXXXXX";
    scratch_ = mkdtemp(tmpl);
  }
  void TearDown() override {
    for (int fd : holds_) close(fd);
    box_.reset();
    std::system(("rm -rf '" + scratch_ + "'").c_str());
    if (!data_image_.empty()) unlink(data_image_.c_str());
  }

  // The crashing program under another name in the sandbox.
  std::string Install(const std::string& name) {
    std::string path = "/data/local/tmp/" + name;
    EXPECT_TRUE(box_->Run({"cp", kProgram, path}).exited_ok());
    return path;
  }

  // Starts argv with a pipe on its stdin (kept open until the test ends)
  // and returns the first lines it prints, as many as it is to print (so
  // nothing more is written to the closed pipe).
  std::vector<std::string> StartHeld(const std::vector<std::string>& argv, size_t lines) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return {};
    pid_t pid = box_->Start(argv, in[0], out[1]);
    close(in[0]);
    close(out[1]);
    holds_.push_back(in[1]);
    std::vector<std::string> read;
    while (pid > 0 && read.size() < lines) {
      read.push_back(ReadLine(out[0]));
      if (read.back().empty()) break;
    }
    close(out[0]);
    return read;
  }

  // A crash held at its fatal signal: "<pid> <signal>".
  std::pair<std::string, std::string> Crash(const std::string& name) {
    std::vector<std::string> lines =
        StartHeld({"/usr/bin/env", std::string("OXD_NODE_ROOT=") + kNodeRoot,
                   std::string(OXU_TESTING_DIR) + "/oxu_held_victim", Install(name)},
                  1);
    size_t blank = lines.empty() ? std::string::npos : lines[0].find(' ');
    if (blank == std::string::npos) return {"", ""};
    return {lines[0].substr(0, blank), lines[0].substr(blank + 1)};
  }

  // A process of that name that runs on untroubled: its pid once it holds.
  std::string Live(const std::string& name) {
    // The shell's "pid <n>" and the program's "ready" come in either order.
    std::vector<std::string> lines =
        StartHeld({"/bin/sh", "-c", "\"$0\" hold & echo pid $!; wait", Install(name)}, 2);
    if (lines.size() != 2 || (lines[0] != "ready" && lines[1] != "ready")) return "";
    const std::string& pid = lines[0] == "ready" ? lines[1] : lines[0];
    return pid.rfind("pid ", 0) == 0 ? pid.substr(4) : "";
  }

  std::string Forward(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kCoreForwarderPath, oxu_get_socket_server_name()};
    argv.insert(argv.end(), args.begin(), args.end());
    return box_->Run(argv).out;
  }

  // The crash dumper's road for a crash of pid running program: the
  // tombstone, the announcement and the dialogue; the crash dumper's output.
  // as_crash_dumper runs the crash dumper under setpriv with those options;
  // after is added to its arguments.
  std::string CrashDump(const std::string& pid, const std::string& program,
                        const std::vector<std::string>& as_crash_dumper = {},
                        const std::vector<std::string>& after = {}) {
    std::vector<std::string> dialogue = {"reply", "start dumping"};
    dialogue.insert(dialogue.end(), after.begin(), after.end());
    return CrashDumper(pid, program, as_crash_dumper, dialogue);
  }

  // The same with the crash dumper's part of the dialogue given whole
  // (its arguments after the tombstone's path).
  std::string CrashDumper(const std::string& pid, const std::string& program,
                          const std::vector<std::string>& as_crash_dumper,
                          const std::vector<std::string>& dialogue) {
    const std::string tombstone =
        "pid: " + pid + ", tid: " + pid + ", name: victim  >>> " + program + " <<<\n"
        "signal 11 (SIGSEGV), code 1 (SEGV_MAPERR), fault addr 0x10\n"
        "\nbacktrace:\n"
        "    #00 pc 0000000000001234  " + program + " (crash+4)\n"
        "\nmemory near x0:\n";
    EXPECT_TRUE(box_->WriteFile("/data/tombstones/.temporary" + pid, tombstone));
    std::vector<std::string> argv;
    if (!as_crash_dumper.empty()) {
      argv = {"setpriv"};
      argv.insert(argv.end(), as_crash_dumper.begin(), as_crash_dumper.end());
    }
    argv.insert(argv.end(), {kCrashDump64Path, oxu_get_socket_server_name(), "0", "0", "0",
                             "path", "/data/tombstones/.temporary" + pid});
    argv.insert(argv.end(), dialogue.begin(), dialogue.end());
    return box_->Run(argv).out;
  }

  // What the crash dumper printed for a crash (a dump file named, or none)
  // checked; then the crash's session asked of the core forwarder, and its
  // package seen handed on in the daemon's log.
  void ExpectDumpThenSession(const std::string& dumped, bool dump_file, const std::string& crashed) {
    EXPECT_EQ(dumped.rfind(dump_file ? "copy done|/data/oxu_exp/temp/db." : "copy done|dump_disable<0>", 0),
              0u)
        << dumped << box_->Log();
    const std::string answer = box_->Run({kCoreForwarderPath, "session", crashed}).out;
    ASSERT_EQ(answer.rfind("answer 0 /data/oxu_exp/temp/db.", 0), 0u) << answer;
    const size_t start = strlen("answer 0 ");
    const std::string package = answer.substr(start, answer.find("/COREDUMP") - start);
    EXPECT_TRUE(box_->WaitForLog("from " + package + " ***", kWait)) << box_->Log();
  }

  // The slot folder of the latest package, from the history's last line.
  // A package logs the slot it takes before its history line is written:
  // wait until every slot the log names has its line.
  std::string LatestSlot() {
    const auto until = std::chrono::steady_clock::now() + kWait;
    std::string history = Read("/data/oxu_exp/db_history");
    while (Count(history, "\n") < Count(box_->Log(), "*** INDEX: '/data/oxu_exp/db.") &&
           std::chrono::steady_clock::now() < until) {
      usleep(10 * 1000);
      history = Read("/data/oxu_exp/db_history");
    }
    if (history.empty()) return "";
    size_t start = history.rfind('\n', history.size() - 2);
    start = start == std::string::npos ? 0 : start + 1;
    return history.substr(start, history.find(',', start) - start);
  }

  std::string LatestArchive() {
    const std::string slot = LatestSlot();
    if (slot.empty()) return "";
    return PlainArchive(slot + slot.substr(slot.rfind('/')) + ".dbg");
  }

  std::string Read(const std::string& inside) {
    std::string text;
    box_->ReadFile(inside, &text);
    return text;
  }

  std::string PlainArchive(const std::string& inside) {
    std::string copy = scratch_ + "/archive.zip";
    EXPECT_EQ(Shell("cp '" + box_->HostPath(inside) + "' '" + copy + "'").first, 0);
    modified_file_header(copy);
    return copy;
  }

  std::string Entry(const std::string& archive, const std::string& name) {
    return Shell("unzip -p -P " + std::string(kSecret) + " '" + archive + "' '" + Stored(name) +
                 "'")
        .second;
  }

  std::string selinux_ = "enforcing";
  int data_mb_ = 0;  // above 0: /data is a tmpfs of that size
  int data_root_percent_ = 0;  // above 0: /data is ext4 keeping this share for root
  std::string data_image_;
  std::optional<DeviceSandbox> box_;
  pid_t daemon_ = -1;
  std::string scratch_;
  std::vector<int> holds_;
};

class OxdForwarderPermissive : public OxdForwarder {
 protected:
  OxdForwarderPermissive() { selinux_ = "permissive"; }
};

}  // namespace oxd_crash_road

#endif  // OXU_CRASH_ROAD_SANDBOX_FIXTURE_H_
