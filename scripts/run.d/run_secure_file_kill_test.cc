// The demo TA's secure file when the storage server dies in the middle of
// an update (armhf tree: the real TEE under qemu-arm, booted by step 1 from
// tee.cfg, the build's signed demo TA installed as step 2 installs it). The
// normal world holds one file request of the update (its setting
// NW_FILE_HOLD), qVsst is killed there with SIGKILL, the TEE is stopped and
// booted again over the same partition folder. The file then reads back as
// the value last acknowledged or the one being written, never empty or
// torn; what lies in the folder is checked with openssl as well. A
// session ends with the client that opened it, so each boot's calls are
// one client run (nw_tee_client's calls separated by --).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vfs_shm_request.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nw_test_hex.h>
#include <nw_test_keys.h>

#include "serving_tee.h"

namespace {

namespace fs = std::filesystem;

using nw_test::shell;

constexpr char kUuid[] = "08010203000000000000000000000000";
constexpr char kUuidText[] = "08010203-0000-0000-0000-000000000000";
constexpr char kHoldMarker[] = "nw_driver: holding file request ";
constexpr size_t kValueSize = 1500;

extern "C" char **environ;

std::string slurp(std::string const &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string hex(std::string const &bytes) {
  return nw_test::hex(reinterpret_cast<uint8_t const *>(bytes.data()), bytes.size());
}

// The processes of a process group: /proc/PID/stat field 5.
std::vector<pid_t> group_members(pid_t pgid) {
  std::vector<pid_t> out;
  for (auto const &e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = slurp(e.path().string() + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == pgid) out.push_back(pid_t(std::stol(name)));
  }
  return out;
}

// The member of the group that runs the program path ends in.
pid_t member_running(pid_t pgid, std::string const &program) {
  for (pid_t p : group_members(pgid)) {
    std::string cmdline = slurp("/proc/" + std::to_string(p) + "/cmdline");
    for (size_t at = 0; at < cmdline.size();) {
      size_t end = cmdline.find('\0', at);
      if (end == std::string::npos) end = cmdline.size();
      std::string arg = cmdline.substr(at, end - at);
      if (arg.size() >= program.size() && arg.compare(arg.size() - program.size(), program.size(), program) == 0)
        return p;
      at = end + 1;
    }
  }
  return -1;
}

// Kills every process of the group and waits until each has ended.
void end_group(pid_t pgid) {
  std::vector<int> fds;
  for (pid_t p : group_members(pgid)) {
    int fd = int(syscall(SYS_pidfd_open, p, 0));
    if (fd >= 0) fds.push_back(fd);
  }
  kill(-pgid, SIGKILL);
  for (int fd : fds) {
    pollfd pf{fd, POLLIN, 0};
    poll(&pf, 1, 30000);
    close(fd);
  }
}

class SecureFileKill : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/run_kill_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    run_ = tmpl;
    work_ = run_ + "/tee";
    part_ = work_ + "/nw/data/vendor/vsk/" + kUuid + ".";
    saved_ = run_ + "/saved_partition";
    key_ = nw_test::openssl_partition_key(run_, std::string(kUuid) + ".");
    ASSERT_EQ(key_.size(), 64u);
  }
  void TearDown() override {
    stop();
    fs::remove_all(run_);
  }

  // Step 1 with the normal world's hold (empty: none), the partition folder
  // of the last run put back and the demo TA installed.
  void boot(std::string const &hold) {
    std::string env = hold.empty() ? "" : "NW_FILE_HOLD='" + hold + "' ";
    std::string out = shell("cd '" RUN_SOURCE_DIR "' && " + env + "QV_BUILD_ARMHF='" RUN_BUILD_ARMHF "' QV_RUN_DIR='" +
                            run_ + "' QV_SERVE=1 timeout 200 bash scripts/run.d/20-tee-boot.sh 2>&1; echo rc=$?");
    ASSERT_NE(out.find("rc=0"), std::string::npos) << out;
    pgid_ = pid_t(std::atol(slurp(work_ + "/serving.pid").c_str()));
    ASSERT_GT(pgid_, 1);
    if (fs::exists(saved_)) fs::copy(saved_, part_, fs::copy_options::recursive);
    std::string ta = work_ + "/nw/data/vendor/vsk/ta/" + kUuid;
    fs::create_directories(ta);
    fs::copy_file(RUN_BUILD_ARMHF "/scripts/run.d/secure_file_ta.signed", ta + "/" + kUuid + ".ta");
  }

  // Stops the TEE and keeps its partition folder for the next boot.
  void stop() {
    if (pgid_ > 1) end_group(pgid_);
    pgid_ = 0;
    if (fs::exists(part_)) {
      fs::remove_all(saved_);
      fs::copy(part_, saved_, fs::copy_options::recursive);
    }
  }

  // A client run of args (calls separated by " -- "): a minute a call.
  std::string client_command(std::string const &args) const {
    size_t calls = 1;
    for (size_t at = args.find(" -- "); at != std::string::npos; at = args.find(" -- ", at + 1)) ++calls;
    return "timeout " + std::to_string(60 * calls) + " " RUN_EMULATOR " " RUN_CLIENT " '" + work_ + "/client.sock' " +
           args;
  }
  // The client's exit status (-1 when the shell said none) and output.
  std::pair<int, std::string> client(std::string const &args) {
    std::string out = shell(client_command(args) + " 2>&1; echo rc=$?");
    size_t at = out.rfind("rc=");
    if (at == std::string::npos) return {-1, out};
    return {std::atoi(out.c_str() + at + 3), out.substr(0, at)};
  }

  std::string value_file(std::string const &name, std::string const &bytes) {
    std::string path = run_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // The calls of a session that reads the file back (open 1 of the TA's
  // partition), writes old (open 2, acknowledged) and then new (open 3,
  // the update the hold stops).
  std::string read_write_update(std::string const &old_value, std::string const &new_value) {
    return std::string("open ") + kUuidText + " -- invoke - 2 mem-out:" + std::to_string(kValueSize) +
           " -- invoke - 1 mem-in:@" + value_file("old.bin", old_value) + " value-out -- invoke - 1 mem-in:@" +
           value_file("new.bin", new_value) + " value-out";
  }

  // Starts the client run of args in a process group of its own (*pid),
  // its output in update.out, and waits until the normal world says it
  // holds a file request: the marker line, or "" when the run ended
  // without reaching it.
  std::string start_held_update(std::string const &args, pid_t *pid) {
    std::string cmd = "exec " + client_command(args) + " > '" + run_ + "/update.out' 2>&1";
    char const *argv[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    *pid = -1;
    int spawned = posix_spawn(pid, "/bin/sh", nullptr, &attr, const_cast<char **>(argv), environ);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) return "";
    std::string launch = work_ + "/launch.out", marker;
    int in = inotify_init1(IN_CLOEXEC);
    inotify_add_watch(in, launch.c_str(), IN_MODIFY);
    int status = 0;
    // An update reaches its hold in seconds under the emulator: 120 s is
    // a generous bound.
    for (int waited = 0; waited < 120 && waitpid(*pid, &status, WNOHANG) == 0; ++waited) {
      std::string log = slurp(launch);
      size_t at = log.find(kHoldMarker);
      if (at != std::string::npos) {
        marker = log.substr(at, log.find('\n', at) - at);
        break;
      }
      pollfd pf{in, POLLIN, 0};
      if (poll(&pf, 1, 1000) > 0) {
        char buf[4096];
        (void)!read(in, buf, sizeof buf);
      }
    }
    close(in);
    return marker;
  }

  // The client run of args, which the hold stops; once the normal world
  // holds its request, qVsst is killed. The marker line, as
  // start_held_update says it.
  std::string update_killed_at_the_hold(std::string const &args) {
    pid_t pid = -1;
    std::string marker = start_held_update(args, &pid);
    if (pid < 0) return "";
    int status = 0;
    if (!marker.empty()) {
      pid_t sst = member_running(pgid_, "/qVsst");
      EXPECT_GT(sst, 0) << "qVsst is not running";
      if (sst > 0) kill(sst, SIGKILL);
    }
    // The held normal world answers nothing more: the client's call ends
    // with the TEE.
    end_group(pgid_);
    pgid_ = 0;
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
    stop();
    return marker;
  }

  std::string run_, work_, part_, saved_, key_;
  pid_t pgid_ = 0;
};

using serving_tee::blocks;

// What a read's block returned (its memory in hexadecimal); "" when it
// failed.
std::string read_in(std::string const &block) {
  std::string const mark = "param 0 memory ";
  size_t at = block.find(mark);
  if (block.rfind("ret 0x00000000", 0) != 0 || at == std::string::npos) return "";
  size_t bytes = block.find(" bytes ", at);
  return block.substr(bytes + 7, block.find('\n', bytes) - bytes - 7);
}

std::string random_value(unsigned seed) {
  std::string v(kValueSize, '\0');
  std::mt19937 random(seed);
  for (char &c : v) c = char(random());
  return v;
}

// A file request the normal world holds holds the call that made it and
// no other: meanwhile the loader's test TA, which keeps no file, serves a
// whole session (the normal world's answers to the TEE's file requests
// and the echoes of its client messages are read apart).
TEST_F(SecureFileKill, AHeldFileRequestHoldsNoOtherTasCall) {
  boot(std::string("/") + kUuid + "./:3:" + std::to_string(VFS_CMD_WRITE) + ":before");
  if (HasFatalFailure()) return;
  pid_t update = -1;
  ASSERT_EQ(start_held_update(read_write_update(random_value(1), random_value(2)), &update),
            kHoldMarker + std::to_string(VFS_CMD_WRITE) + " before");
  std::string out = slurp(run_ + "/update.out");
  std::vector<std::string> done = blocks(out);
  ASSERT_EQ(done.size(), 3u) << "the open, the read and the acknowledged write:\n" << out.substr(0, 1000);
  EXPECT_EQ(done[2].rfind("ret 0x00000000", 0), 0u) << "the acknowledged write: " << done[2];
  std::string echo_in = run_ + "/echo.in";
  std::ofstream(echo_in, std::ios::binary) << "abcdef";
  auto [rc, echoed] = client("open 01020304-0506-0708-090a-0b0c0d0e0f80 -- invoke - 1 mem-in:@" + echo_in +
                             " mem-out:8 value-out -- close -");
  EXPECT_EQ(rc, 0) << echoed;
  EXPECT_NE(echoed.find("param 1 memory 6 bytes 666564636261"), std::string::npos) << echoed;
  end_group(pgid_);
  pgid_ = 0;
  kill(-update, SIGKILL);
  waitpid(update, nullptr, 0);
}

TEST_F(SecureFileKill, AnUpdateKilledAnywhereLeavesTheOldValueOrTheNew) {
  // Each row's boot: the read back (open 1), the acknowledged write (open
  // 2), the update (open 3 of a file of the TA's partition), which the
  // normal world holds at the row's request.
  struct Row {
    char const *what;
    unsigned command;
    char const *when;
  } const rows[] = {
      {"before the new file is opened", VFS_CMD_OPEN, "before"},
      {"the new file opened, nothing written", VFS_CMD_WRITE, "before"},
      {"written, not closed", VFS_CMD_CLOSE, "before"},
      {"written and closed, not renamed", VFS_CMD_RENAME, "before"},
      {"renamed, the answer not sent", VFS_CMD_RENAME, "after"},
  };
  std::string old_value, new_value;
  unsigned seed = 1;
  for (auto const &row : rows) {
    SCOPED_TRACE(row.what);
    std::string hold = std::string("/") + kUuid + "./:3:" + std::to_string(row.command) + ":" + row.when;
    boot(hold);
    if (HasFatalFailure()) return;
    std::string last_old = old_value, last_new = new_value;
    old_value = random_value(seed++);
    new_value = random_value(seed++);
    std::string marker = update_killed_at_the_hold(read_write_update(old_value, new_value));
    EXPECT_EQ(marker, kHoldMarker + std::to_string(row.command) + " " + row.when);
    std::string update = slurp(run_ + "/update.out");
    std::vector<std::string> done = blocks(update);
    // The update's own answer may come too: its failure once qVsst is gone.
    ASSERT_GE(done.size(), 3u) << "the open, the read and the acknowledged write:\n" << update.substr(0, 1000);
    std::string back = read_in(done[1]);
    if (!last_old.empty()) {
      EXPECT_TRUE(back == hex(last_old) || back == hex(last_new))
          << "read back after the kill: " << back.size() / 2 << " bytes";
    }
    ASSERT_EQ(done[2].rfind("ret 0x00000000", 0), 0u) << "the acknowledged write: " << done[2];
    // What the folder holds, deciphered by openssl under the partition key.
    std::string stored = nw_test::openssl_ctr_decipher_hex(key_, saved_ + "/" + nw_test::openssl_ctr_name(key_, "secure_file"));
    EXPECT_TRUE(stored == hex(old_value) || stored == hex(new_value)) << "stored: " << stored.size() / 2 << " bytes";
  }
  boot("");
  auto [rc, out] = client(std::string("open ") + kUuidText + " -- invoke - 2 mem-out:" + std::to_string(kValueSize));
  EXPECT_EQ(rc, 0) << out;
  std::vector<std::string> done = blocks(out);
  std::string back = done.size() == 2 ? read_in(done[1]) : "";
  EXPECT_TRUE(back == hex(old_value) || back == hex(new_value)) << "read back: " << back.size() / 2 << " bytes";
  // Every task, the TA included, binds the runtime's hot-plug interrupt.
  EXPECT_EQ(slurp(work_ + "/launch.out").find("Could not bind CPU hotplug IRQ"), std::string::npos)
      << "a task start logged the hot-plug interrupt";
}

}  // namespace
