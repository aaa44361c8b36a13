// Packages that are never placed, end to end in the device sandbox on a
// small /data of its own: every session removes the package it opened, an
// app can make no name in its package (so no digger gets ahead of a
// removal), a package a killed worker leaves is taken from its app at once
// and charged to the uid it was made for, and what an earlier run left goes
// whole within the run.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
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

// A crash dumper's process that would keep writing in its package's folder
// for it after its worker is gone: it holds that folder open, tries to make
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
// a stretch further), up to a bound of its own. Prints "stopped <errno>"
// and ends when it cannot make its first folder, else "ready" once the
// first stretch is dug; at each line it reads prints "digging N", "capped
// N" (its bound was reached: whoever took its folders followed it that
// far) or "caught N" (its deepest folder was taken before it dug on).
constexpr char kDigger[] = R"(
import ctypes, errno, os, select, struct, sys
IN_ATTRIB = 0x4
AHEAD, WATCH_EVERY, CAP = 4096, 512, 100000
libc = ctypes.CDLL(None, use_errno=True)
ino = libc.inotify_init1(os.O_CLOEXEC)
try:
    os.mkdir(sys.argv[1] + "/dig")
except OSError as e:
    print("stopped", errno.errorcode.get(e.errno, e.errno), flush=True)
    sys.exit(0)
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

// A package as an earlier version of the daemon left it for an app's crash
// dumper (run as root): the package folder and its dump folder, which that
// version let the app's group write in, marked for the app.
constexpr char kEarlierPackage[] = R"(
import os, sys
folder, app = sys.argv[1], int(sys.argv[2])
os.makedirs(folder + "/PEER_DUMP")
os.chown(folder, 0, app)
os.chmod(folder, 0o710)
os.chown(folder + "/PEER_DUMP", 0, app)
os.chmod(folder + "/PEER_DUMP", 0o730)
os.setxattr(folder, "user.oxu.peer_uid", str(app).encode())
)";

// What an app made in such a dump folder, and then stopped: folders of
// empty files (names), and files of data (MiB), under the folder given.
constexpr char kAppTree[] = R"(
import os, sys
peer, names, mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.mkdir(peer + "/tree")
made = 0
while made < names:
    branch = peer + "/tree/b%d" % made
    os.mkdir(branch)
    made += 1
    for i in range(min(1000, names - made)):
        os.close(os.open(branch + "/%d" % i, os.O_WRONLY | os.O_CREAT, 0o600))
        made += 1
block = b"x" * (1 << 20)
for m in range(mib):
    with open(peer + "/data%d" % m, "wb") as f:
        f.write(block)
print("made", made, flush=True)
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
  // would, and waits until it has ended (its hold on the folder ends with
  // it). Taking the folder's lock to see that would be a hold of its own,
  // which the cleaner started at the worker's end may meet.
  void KillWorkerOf(const std::string& folder) {
    const std::string worker = WorkerOf(folder);
    ASSERT_FALSE(worker.empty()) << box_->Log();
    const int ended = static_cast<int>(syscall(SYS_pidfd_open, std::stoi(worker), 0));
    ASSERT_GE(ended, 0) << worker;
    ASSERT_TRUE(box_->Run({"kill", "-KILL", worker}).exited_ok());
    struct pollfd wait = {ended, POLLIN, 0};
    EXPECT_EQ(poll(&wait, 1, -1), 1);
    close(ended);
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

  // An app digs in its dump folder during its own session, with the head
  // start of a crash whose forwarder is held back (the crashed process
  // lives on, so the worker waits for it): it cannot make its first
  // folder. A root crash and a root report beside it are packaged, /data
  // keeps its free inodes, and the app's own crash is placed once its
  // forwarder comes.
  void DigDuringTheSessionBody() {
    constexpr uid_t kDigging = 1066;
    struct statvfs before = {};
    ASSERT_EQ(statvfs(box_->HostPath("/data").c_str(), &before), 0);
    std::string pid;
    const std::string out = DumpedCrash("dig_victim", kDigging, kDigging, &pid);
    ASSERT_EQ(out.rfind("copy done|/data/oxu_exp/temp/db.", 0), 0u) << out << box_->Log();
    const std::string folder = FolderOf(out);
    std::vector<std::string> digger = {"setpriv"};
    for (const std::string& arg : As(kDigging, kDigging)) digger.push_back(arg);
    digger.insert(digger.end(), {"/usr/bin/python3", "-c", kDigger, folder + "/PEER_DUMP"});
    EXPECT_EQ(box_->Run(digger).out, "stopped EACCES\n");

    const std::string root_crash = Live("root_crash");
    ASSERT_FALSE(root_crash.empty());
    const std::string answer = Forward({root_crash, "11", "silent"});
    ASSERT_EQ(answer.rfind("answer 0 /data/oxu_exp/temp/db.", 0), 0u) << answer << box_->Log();
    const size_t start = strlen("answer 0 ");
    const std::string root_folder = answer.substr(start, answer.find("/COREDUMP") - start);
    ASSERT_TRUE(box_->WaitForLog("from " + root_folder + " ***", kWait)) << box_->Log();
    const std::string client = oxd_package_test::ReadWhole(OXU_REPORT_CLIENT_PY);
    ASSERT_FALSE(client.empty());
    const size_t placed = Count(box_->Log(), "*** INDEX: '");
    EXPECT_EQ(box_->Run({"/usr/bin/python3", "-c", client, oxu_get_ps_socket_server_name(-1),
                         "12", "0", "12", "0"})
                  .out,
              "connected\ndone\n");
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (Count(box_->Log(), "*** INDEX: '") == placed &&
           std::chrono::steady_clock::now() < until) {
      usleep(10 * 1000);
    }
    EXPECT_GT(Count(box_->Log(), "*** INDEX: '"), placed) << "the root report" << box_->Log();

    struct statvfs after = {};
    ASSERT_EQ(statvfs(box_->HostPath("/data").c_str(), &after), 0);
    EXPECT_GE(after.f_ffree + 1000, before.f_ffree) << "inodes of /data taken";
    PlaceCrash(pid, folder);
    ASSERT_TRUE(WaitUntilFree()) << box_->Log();
    EXPECT_EQ(TempNames(), std::vector<std::string>{});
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

// Two services of different uids share a group, and the digits of one's
// uid begin the other's (user 10's app 1010066, user 0's app 10100). One's
// worker is killed while its crash dumper is still to write its dump (a
// process of the other uid holds the dump folder open, and cannot make a
// name there), and the machine has mounted something in the package that
// no removal may enter, so the package stays. At once it is taken: nobody
// but root may pass into it. It is charged to the uid it was made for:
// that uid's next crash gets no dump file; the other uid's does. Found
// again once it can go, it is removed.
TEST_F(OxdPackageLeftover, AKilledWorkersPackageIsTakenAndChargedToItsUid) {
  constexpr gid_t kGroup = 1066;
  constexpr uid_t kLeaver = 1010066, kOther = 10100;
  std::string pid;
  const std::string out = DumpedCrash("group_victim", kLeaver, kGroup, &pid);
  ASSERT_EQ(out.rfind("copy done|/data/oxu_exp/temp/db.", 0), 0u) << out << box_->Log();
  const std::string folder = FolderOf(out);
  const std::string peer = folder + "/PEER_DUMP";
  ASSERT_EQ(Mode(peer), "710 0 " + std::to_string(kGroup) + "\n");

  std::vector<std::string> writer = {"setpriv"};
  for (const std::string& arg : As(kOther, kGroup)) writer.push_back(arg);
  writer.insert(writer.end(), {"/usr/bin/python3", "-c", kHeldPeerFolder, peer});
  int to_writer = -1;
  FILE* from_writer = nullptr;
  ASSERT_EQ(StartTalking(writer, &to_writer, &from_writer), "before EACCES")
      << "another uid of the group writes in the package";
  // Mounted by the machine (no app can mount).
  ASSERT_EQ(Shell("nsenter -t " + std::to_string(box_->holder_pid()) +
                  " -m -r mount -t tmpfs -o size=1m tmpfs '" + box_->HostPath(peer) + "'")
                .first,
            0);

  KillWorkerOf(folder);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(box_->WaitForLog(folder + " could not be removed whole", kWait)) << box_->Log();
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
                      box_->HostPath(peer) + "'")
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
  EXPECT_EQ(Count(box_->Log(), ", is left: no dump file"), 1u) << box_->Log();
  fclose(from_writer);
}

TEST_F(OxdPackageLeftover, AnAppDiggingInItsDumpFolderIsStoppedAtOnce) {
  DigDuringTheSessionBody();
}

// The same on an ext4 /data formatted as a device's, which keeps a share of
// its blocks (not of its inodes) for root.
class OxdPackageLeftoverOnExt4 : public OxdPackageLeftover {
 protected:
  OxdPackageLeftoverOnExt4() { data_root_percent_ = 5; }
};

TEST_F(OxdPackageLeftoverOnExt4, AnAppDiggingInItsDumpFolderIsStoppedAtOnce) {
  DigDuringTheSessionBody();
}

// An earlier version let an app's crash dumper write in its dump folder;
// an app made a tree there, past sixteen removal turns of names, with
// data in it, and stopped. The
// start-up cleaner removes it all within this run, while another app's
// crash gets its dump file.
TEST_F(OxdPackageLeftover, WhatAnEarlierRunLeftGoesWholeWithinTheRun) {
  constexpr uid_t kTreeApp = 1066, kOther = 1068;
  constexpr int kNames = 70000, kMiB = 32;
  const std::string folder = std::string(kTemp) + "/db.old000";
  // This run's start-up cleaner is done before the earlier package is made.
  ASSERT_TRUE(box_->WaitForLog("delete_temp_folder: /data/oxu_exp/temp ", kWait)) << box_->Log();
  ASSERT_TRUE(box_->Run({"mkdir", "-p", kTemp}).exited_ok());
  ASSERT_TRUE(box_->Run({"/usr/bin/python3", "-c", kEarlierPackage, folder,
                         std::to_string(kTreeApp)})
                  .exited_ok());
  std::vector<std::string> app = {"setpriv"};
  for (const std::string& arg : As(kTreeApp, kTreeApp)) app.push_back(arg);
  app.insert(app.end(), {"/usr/bin/python3", "-c", kAppTree, folder + "/PEER_DUMP",
                         std::to_string(kNames), std::to_string(kMiB)});
  ASSERT_EQ(box_->Run(app).out, "made " + std::to_string(kNames) + "\n");

  const size_t cleaned = Count(box_->Log(), "delete_temp_folder: /data/oxu_exp/temp ");
  constexpr char kServing[] = "socket server: oxu:oxd_crash_64";
  const size_t served = Count(box_->Log(), kServing);
  ASSERT_EQ(kill(daemon_, SIGKILL), 0);
  box_->Wait(daemon_);
  daemon_ = box_->Start(DaemonArgv(OXU_OXD_PATH));
  ASSERT_GT(daemon_, 0);
  const auto until = std::chrono::steady_clock::now() + kWait;
  while (Count(box_->Log(), kServing) == served && std::chrono::steady_clock::now() < until) {
    usleep(10 * 1000);
  }
  ASSERT_GT(Count(box_->Log(), kServing), served) << box_->Log();
  std::string crashed;
  const std::string dumped = DumpedCrash("other_app_crash", kOther, kOther, &crashed);
  ExpectDumpThenSession(dumped, true, crashed);
  // The start-up cleaner's last line: this run's is the one past those of
  // the run before.
  constexpr char kCleaned[] = "delete_temp_folder: /data/oxu_exp/temp ";
  const auto cleaner_end = std::chrono::steady_clock::now() + kWait;
  while (Count(box_->Log(), kCleaned) == cleaned &&
         std::chrono::steady_clock::now() < cleaner_end) {
    usleep(10 * 1000);
  }
  ASSERT_EQ(Count(box_->Log(), kCleaned), cleaned + 1) << box_->Log();
  const std::string log = box_->Log();
  size_t last = log.rfind(kCleaned);
  EXPECT_EQ(log.substr(last + strlen(kCleaned), log.find('\n', last) - last - strlen(kCleaned)),
            "removed");
  EXPECT_NE(access(box_->HostPath(folder).c_str(), F_OK), 0) << "the tree stays";
  EXPECT_EQ(Count(box_->Log(), "could not be removed whole"), 0u) << box_->Log();
}

// Four crashes of one app at once, each crash dumper writing its dump and
// trying to make a folder beside it: each is packaged with its dump, and
// nothing of any of them is left in temp.
TEST_F(OxdPackageLeftover, FourCrashesOfOneAppAtOnceLeaveNothing) {
  constexpr uid_t kApp = 1066;
  constexpr int kCrashes = 4;
  std::string pids[kCrashes], outs[kCrashes];
  for (int i = 0; i < kCrashes; ++i) {
    pids[i] = Live("at_once_" + std::to_string(i));
    ASSERT_FALSE(pids[i].empty());
  }
  std::vector<std::thread> dumpers;
  for (int i = 0; i < kCrashes; ++i) {
    dumpers.emplace_back([&, i] {
      outs[i] = CrashDumper(pids[i], "/data/local/tmp/at_once_" + std::to_string(i),
                            As(kApp, kApp), {"reply", "start dumping", "write", "DUMP\n"});
    });
  }
  for (std::thread& dumper : dumpers) dumper.join();
  for (int i = 0; i < kCrashes; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(outs[i].rfind("copy done|/data/oxu_exp/temp/db.", 0), 0u) << outs[i] << box_->Log();
    ASSERT_NE(outs[i].find("/MINIDUMP<0>\nwrote\n"), std::string::npos) << outs[i];
    std::vector<std::string> digger = {"setpriv"};
    for (const std::string& arg : As(kApp, kApp)) digger.push_back(arg);
    digger.insert(digger.end(),
                  {"/usr/bin/python3", "-c", kDigger, FolderOf(outs[i]) + "/PEER_DUMP"});
    EXPECT_EQ(box_->Run(digger).out, "stopped EACCES\n");
  }
  for (int i = 0; i < kCrashes; ++i) PlaceCrash(pids[i], FolderOf(outs[i]));
  ASSERT_TRUE(WaitUntilFree()) << box_->Log();
  EXPECT_EQ(TempNames(), std::vector<std::string>{});
  EXPECT_EQ(Count(box_->Log(), "*** INDEX: '"), static_cast<size_t>(kCrashes)) << box_->Log();
  EXPECT_EQ(Count(box_->Log(), "no dump file"), 0u) << box_->Log();
}

}  // namespace
