// Packages that are never placed, end to end in the device sandbox on a
// small /data of its own: every session removes the package it opened, a
// package a killed worker leaves is taken from its app at once and charged
// to the uid it was made for, and an app digging in its leftover holds up
// no other app's package or dump.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crash_road_sandbox_fixture.h"
#include "liboxd.h"
#include "oxd_sandbox_test_support.h"
#include "package_test_support.h"

namespace {

using namespace oxd_sandbox;
using namespace oxd_crash_road;
using oxd_package_test::Shell;

constexpr char kTemp[] = "/data/oxu_exp/temp";
constexpr char kStatus[] = "vendor.debug.qrn.oxu.status64";

// Lists, as root in the sandbox, the processes holding a descriptor of
// exactly the folder given: the worker that fills a package holds its
// folder open from its making on.
constexpr char kHolders[] = R"(
import os, sys
for pid in sorted(p for p in os.listdir("/proc") if p.isdigit()):
    try:
        fds = os.listdir("/proc/%s/fd" % pid)
    except OSError:
        continue
    for fd in fds:
        try:
            if os.readlink("/proc/%s/fd/%s" % (pid, fd)) == sys.argv[1]:
                print(pid)
                break
        except OSError:
            pass
)";

// A crash dumper's process that keeps writing in its package's folder for
// it after its worker is gone: it holds that folder open, shows it may make
// a name there, then, at each line it reads, tries again through the
// descriptor it holds and prints the outcome.
constexpr char kHeldPeerFolder[] = R"(
import errno, os, sys
held = os.open(sys.argv[1], os.O_PATH | os.O_DIRECTORY)
def attempt(n):
    try:
        fd = os.open("w%d" % n, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600, dir_fd=held)
        os.write(fd, b"x" * 4096)
        os.close(fd)
        return "ok"
    except OSError as e:
        return errno.errorcode.get(e.errno, e.errno)
print("before", attempt(0), flush=True)
for n, line in enumerate(sys.stdin, 1):
    print("after", attempt(n), flush=True)
)";

// An app digging in a folder of its package: a chain of folders, each made
// in the one before through a held descriptor, kept a step ahead of
// whoever takes them from the top (each taken folder, watched, lets it dig
// a stretch further), up to a bound of its own. Prints "ready" once the
// first stretch is dug; at each line it reads prints "digging N", "capped
// N" (its bound was reached: whoever took its folders followed it that
// far) or "caught N" (its deepest folder was taken before it dug on).
constexpr char kDigger[] = R"(
import ctypes, errno, os, select, struct, sys
IN_ATTRIB = 0x4
AHEAD, WATCH_EVERY, CAP = 4096, 512, 100000
libc = ctypes.CDLL(None, use_errno=True)
ino = libc.inotify_init1(os.O_CLOEXEC)
os.mkdir(sys.argv[1] + "/dig")
cur = os.open(sys.argv[1] + "/dig", os.O_RDONLY | os.O_DIRECTORY)
depth, state, watched = 0, "digging", {}
def watch(fd, level):
    kept = os.dup(fd)
    wd = libc.inotify_add_watch(ino, b"/proc/self/fd/%d" % kept, IN_ATTRIB)
    watched[wd] = (kept, level)
def dig(to):
    global cur, depth, state
    while depth < to and state == "digging":
        if depth >= CAP:
            state = "capped"
            return
        try:
            os.mkdir("d", dir_fd=cur)
            below = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=cur)
        except OSError:
            state = "caught"
            return
        os.close(cur)
        cur, depth = below, depth + 1
        if depth % WATCH_EVERY == 0:
            watch(cur, depth)
watch(cur, 0)
dig(AHEAD)
print("ready", flush=True)
while True:
    ready, _, _ = select.select([ino, sys.stdin], [], [])
    if sys.stdin in ready:
        if not sys.stdin.readline():
            break
        print(state, depth, flush=True)
    if ino in ready:
        events = os.read(ino, 65536)
        at = 0
        while at < len(events):
            wd, mask, cookie, length = struct.unpack_from("iIII", events, at)
            at += 16 + length
            if wd in watched and os.fstat(watched[wd][0]).st_uid == 0:
                kept, level = watched.pop(wd)
                libc.inotify_rm_watch(ino, wd)
                os.close(kept)
                dig(level + AHEAD)
)";

class OxdPackageLeftover : public OxdForwarder {
 protected:
  OxdPackageLeftover() { data_mb_ = 128; }

  static std::vector<std::string> As(uid_t uid, gid_t gid) {
    return {"--reuid", std::to_string(uid), "--regid", std::to_string(gid), "--clear-groups"};
  }

  std::string Mode(const std::string& inside) {
    return Shell("stat -c '%a %u %g' '" + box_->HostPath(inside) + "'").second;
  }

  // The names in temp (a package folder's is "db.XXXXXX").
  std::vector<std::string> TempNames() {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(box_->HostPath(kTemp).c_str()), closedir);
    while (dir) {
      struct dirent* entry = readdir(dir.get());
      if (entry == nullptr) break;
      if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
        names.push_back(entry->d_name);
      }
    }
    return names;
  }

  // Waits until the daemon has no worker (its status property).
  bool WaitUntilFree() { return box_->WaitForProperty(kStatus, "free", kWait); }

  // The one worker filling the package folder given; "" when not one.
  std::string WorkerOf(const std::string& folder) {
    const std::string out = box_->Run({"/usr/bin/python3", "-c", kHolders, folder}).out;
    return Count(out, "\n") == 1 ? out.substr(0, out.size() - 1) : "";
  }

  // Kills the worker of folder, as the stale-worker rule or the OOM killer
  // would, and waits until the kernel has let go of its hold on the folder.
  void KillWorkerOf(const std::string& folder) {
    const std::string worker = WorkerOf(folder);
    ASSERT_FALSE(worker.empty()) << box_->Log();
    ASSERT_TRUE(box_->Run({"kill", "-KILL", worker}).exited_ok());
    const int fd = open(box_->HostPath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << folder;
    EXPECT_EQ(flock(fd, LOCK_EX), 0);  // the worker's shared hold ends with it
    close(fd);
  }

  // A crash of a new process of that name whose crash dumper runs as
  // uid:gid and writes its dump: the crash dumper's output.
  std::string DumpedCrash(const std::string& name, uid_t uid, gid_t gid, std::string* pid) {
    *pid = Live(name);
    EXPECT_FALSE(pid->empty());
    return CrashDumper(*pid, "/data/local/tmp/" + name, As(uid, gid),
                       {"reply", "start dumping", "write", "DUMP\n"});
  }

  // The package folder of a crash dumper's output "copy done|<folder>/...".
  static std::string FolderOf(const std::string& out) {
    const size_t start = out.find('|') + 1;
    const size_t slash = out.find('/', out.find("/db.", start) + 1);
    return out.substr(start, slash - start);
  }

  // The forwarder comes for the crash of pid, so its package is placed.
  void PlaceCrash(const std::string& pid, const std::string& folder) {
    const std::string served = box_->Run({kCoreForwarderPath, "session", pid}).out;
    EXPECT_EQ(served.rfind("answer 0 " + folder + "/COREDUMP\n", 0), 0u) << served;
    EXPECT_TRUE(box_->WaitForLog("from " + folder + " ***", kWait)) << box_->Log();
  }

  // Starts argv with both ends held: its first line, and the ends.
  std::string StartTalking(const std::vector<std::string>& argv, int* to, FILE** from) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return "";
    if (box_->Start(argv, in[0], out[1]) <= 0) return "";
    close(in[0]);
    close(out[1]);
    *to = in[1];
    holds_.push_back(in[1]);
    *from = fdopen(out[0], "r");
    return Ask(nullptr, *from);
  }

  // Sends a line (unless to is null) and reads the answer line.
  static std::string Ask(const int* to, FILE* from) {
    if (to != nullptr && write(*to, "\n", 1) != 1) return "";
    char line[256] = {};
    if (from == nullptr || fgets(line, sizeof(line), from) == nullptr) return "";
    return std::string(line, strcspn(line, "\n"));
  }
};

// Sessions that opened a package and end before placing it: crash dumpers
// that hang up once the tombstone is copied (before "start dumping"), and
// forwarders gone before they can be told where to write the core. Each
// session's package goes with it: nothing is left in temp while the daemon
// runs.
TEST_F(OxdPackageLeftover, EverySessionRemovesThePackageItDidNotPlace) {
  constexpr int kHangUps = 20;
  for (int i = 0; i < kHangUps; ++i) {
    const std::string name = "hangup_" + std::to_string(i);
    const std::string pid = Live(name);
    ASSERT_FALSE(pid.empty());
    // The worker is forked (and the status set) before "copy done" is sent.
    ASSERT_EQ(CrashDumper(pid, "/data/local/tmp/" + name, {}, {"hangup"}), "hung up\n");
    ASSERT_TRUE(WaitUntilFree()) << name << box_->Log();
    EXPECT_EQ(TempNames(), std::vector<std::string>{}) << name;
  }
  for (const char* name : {"gone_forwarder_1", "gone_forwarder_2"}) {
    const std::string pid = Live(name);
    ASSERT_FALSE(pid.empty());
    const size_t failed = Count(box_->Log(), "notify_core_forwarder failed");
    ASSERT_EQ(StartHeld({kCoreForwarderPath, oxu_get_socket_server_name(), pid, "11", "gone"}, 1),
              std::vector<std::string>{"gone"});
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (Count(box_->Log(), "notify_core_forwarder failed") == failed &&
           std::chrono::steady_clock::now() < until) {
      usleep(10 * 1000);
    }
    ASSERT_GT(Count(box_->Log(), "notify_core_forwarder failed"), failed) << name << box_->Log();
    ASSERT_TRUE(WaitUntilFree()) << name << box_->Log();
    EXPECT_EQ(TempNames(), std::vector<std::string>{}) << name;
  }
  EXPECT_EQ(Count(box_->Log(), "INDEX: '"), 0u) << "a session placed a package";
}

// Two services of different uids share a group. One's worker is killed
// while its crash dumper may still write in the package (a process of
// another uid of the group holds the folder for it open), and the machine
// has mounted something in it that no removal may enter, so the package
// stays. At once it is taken: nobody but root may write in it, not even
// through a descriptor held from before. It is charged to the uid it was
// made for: that uid's next crash gets no dump file; the other uid's does.
// Found again once it can go, it is removed.
TEST_F(OxdPackageLeftover, AKilledWorkersPackageIsTakenAndChargedToItsUid) {
  constexpr gid_t kGroup = 1066;
  constexpr uid_t kLeaver = 1066, kOther = 1067;
  std::string pid;
  const std::string out = DumpedCrash("group_victim", kLeaver, kGroup, &pid);
  ASSERT_EQ(out.rfind("copy done|/data/oxu_exp/temp/db.", 0), 0u) << out << box_->Log();
  const std::string folder = FolderOf(out);
  const std::string peer = folder + "/PEER_DUMP";
  ASSERT_EQ(Mode(peer), "730 0 " + std::to_string(kGroup) + "\n");

  std::vector<std::string> writer = {"setpriv"};
  for (const std::string& arg : As(kOther, kGroup)) writer.push_back(arg);
  writer.insert(writer.end(), {"/usr/bin/python3", "-c", kHeldPeerFolder, peer});
  int to_writer = -1;
  FILE* from_writer = nullptr;
  ASSERT_EQ(StartTalking(writer, &to_writer, &from_writer), "before ok")
      << "another uid of the group writes in the package";
  // Made by the crash dumper, mounted on by the machine (no app can mount).
  std::vector<std::string> mine = {"setpriv"};
  for (const std::string& arg : As(kLeaver, kGroup)) mine.push_back(arg);
  mine.insert(mine.end(), {"mkdir", peer + "/mounted"});
  ASSERT_TRUE(box_->Run(mine).exited_ok());
  ASSERT_EQ(Shell("nsenter -t " + std::to_string(box_->holder_pid()) +
                  " -m -r mount -t tmpfs -o size=1m tmpfs '" + box_->HostPath(peer + "/mounted") +
                  "'")
                .first,
            0);

  KillWorkerOf(folder);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(box_->WaitForLog(folder + " could not be removed whole", kWait)) << box_->Log();
  EXPECT_EQ(Mode(peer), "700 0 " + std::to_string(kGroup) + "\n");
  EXPECT_EQ(Mode(folder), "700 0 " + std::to_string(kGroup) + "\n");
  EXPECT_EQ(Ask(&to_writer, from_writer), "after EACCES")
      << "the group still writes in a package no worker holds";

  // Once the mount is gone, the leftover found at the leaver's next crash
  // is removed then, and that crash gets its dump file.
  struct Crash {
    const char* name;
    uid_t uid;
    bool unmount_first;
    bool dump_file;
  } const crashes[] = {{"other_uid_crash", kOther, false, true},
                       {"leaver_crash", kLeaver, false, false},
                       {"leaver_crash_after_unmount", kLeaver, true, true}};
  for (const Crash& crash : crashes) {
    SCOPED_TRACE(crash.name);
    if (crash.unmount_first) {
      ASSERT_EQ(Shell("nsenter -t " + std::to_string(box_->holder_pid()) + " -m -r umount '" +
                      box_->HostPath(peer + "/mounted") + "'")
                    .first,
                0);
    }
    std::string crashed;
    const std::string dumped = DumpedCrash(crash.name, crash.uid, kGroup, &crashed);
    ExpectDumpThenSession(dumped, crash.dump_file, crashed);
  }
  EXPECT_EQ(Count(box_->Log(), folder + ", a package of an earlier crash of uid " +
                                   std::to_string(kLeaver) + ", is left: no dump file"),
            1u)
      << box_->Log();
  fclose(from_writer);
}

// Two apps' packages are left by an earlier run; one app digs in its own,
// a step ahead of whoever takes its folders, for as long as it is let.
// The start-up cleaner removes the other app's package and the other app's
// next crash gets its dump file while the digger still digs, within the
// cleaner's bound on the digger's tree (far below the digger's own bound).
TEST_F(OxdPackageLeftover, AnAppDiggingInItsLeftoverHoldsUpNoOtherApp) {
  constexpr uid_t kDigging = 1066, kOther = 1068;
  std::string dig_pid, other_pid;
  // Made in this order, so the digger's package is listed first.
  const std::string dig_out = DumpedCrash("dig_victim", kDigging, kDigging, &dig_pid);
  ASSERT_EQ(dig_out.rfind("copy done|/data/oxu_exp/temp/db.", 0), 0u) << dig_out << box_->Log();
  const std::string other_out = DumpedCrash("other_victim", kOther, kOther, &other_pid);
  ASSERT_EQ(other_out.rfind("copy done|/data/oxu_exp/temp/db.", 0), 0u)
      << other_out << box_->Log();
  const std::string dig_folder = FolderOf(dig_out), other_folder = FolderOf(other_out);

  std::vector<std::string> digger = {"setpriv"};
  for (const std::string& arg : As(kDigging, kDigging)) digger.push_back(arg);
  digger.insert(digger.end(), {"/usr/bin/python3", "-c", kDigger, dig_folder + "/PEER_DUMP"});
  int to_digger = -1;
  FILE* from_digger = nullptr;
  ASSERT_EQ(StartTalking(digger, &to_digger, &from_digger), "ready");

  // The run ends with both packages open: the daemon first, then its
  // workers (which outlive it).
  const size_t cleaned = Count(box_->Log(), "delete_temp_folder: /data/oxu_exp/temp ");
  ASSERT_EQ(kill(daemon_, SIGKILL), 0);
  box_->Wait(daemon_);
  KillWorkerOf(dig_folder);
  KillWorkerOf(other_folder);
  ASSERT_FALSE(HasFatalFailure());
  daemon_ = box_->Start(DaemonArgv(OXU_OXD_PATH));
  ASSERT_GT(daemon_, 0);

  const auto until = std::chrono::steady_clock::now() + kWait;
  while (access(box_->HostPath(other_folder).c_str(), F_OK) == 0 &&
         std::chrono::steady_clock::now() < until) {
    usleep(10 * 1000);
  }
  ASSERT_NE(access(box_->HostPath(other_folder).c_str(), F_OK), 0)
      << "the other app's leftover waits" << box_->Log();
  std::string crashed;
  const std::string dumped = DumpedCrash("other_victim_again", kOther, kOther, &crashed);
  EXPECT_EQ(dumped.rfind("copy done|/data/oxu_exp/temp/db.", 0), 0u) << dumped << box_->Log();
  const auto cleaner_end = std::chrono::steady_clock::now() + kWait;
  while (Count(box_->Log(), "delete_temp_folder: /data/oxu_exp/temp ") == cleaned &&
         std::chrono::steady_clock::now() < cleaner_end) {
    usleep(10 * 1000);
  }
  ASSERT_GT(Count(box_->Log(), "delete_temp_folder: /data/oxu_exp/temp "), cleaned)
      << "the start-up cleaner does not end" << box_->Log();
  const std::string state = Ask(&to_digger, from_digger);
  EXPECT_EQ(state.rfind("capped", 0), std::string::npos)
      << state << ": the cleaner followed the digger past its bound";
  PlaceCrash(crashed, FolderOf(dumped));
  fclose(from_digger);
}

}  // namespace
