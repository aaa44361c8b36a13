// Package folders and the room on the data partition, end to end in the
// device sandbox on a small /data of its own: an app cannot plant, swap or
// read anything in a crash's package folder, files the daemon did not
// write never reach an archive, and cores asked for with reports leave room
// for the next crash.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <atomic>
#include <cstdint>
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

constexpr uint64_t kFloor = 10ull << 20;
constexpr char kApp[] = "10057";
constexpr uid_t kCrashDumper = 1066;

// What an app tries in a folder it knows the path of, one line per
// attempt: "<attempt> ok" or "<attempt> <errno name>". With "race" it first
// watches the temporary folder for new package folders (bounded in count
// and time) and tries to plant a dump file in each it sees.
constexpr char kAppProbe[] = R"(
import errno, os, sys, time
def attempt(what, fn):
    try:
        fn()
        print(what, "ok")
    except OSError as e:
        print(what, errno.errorcode.get(e.errno, e.errno))
if sys.argv[1] == "race":
    temp, planted, refused = sys.argv[2], 0, 0
    end = time.monotonic() + float(sys.argv[3])
    for _ in range(200000):
        if time.monotonic() > end:
            break
        try:
            names = os.listdir(temp)
        except OSError:
            refused += 1
            continue
        for name in names:
            try:
                os.close(os.open(temp + "/" + name + "/MINIDUMP",
                                 os.O_RDWR | os.O_CREAT, 0o666))
                planted += 1
            except OSError:
                pass
    print("planted", planted, "refused", refused)
    sys.exit(0)
folder, dump = sys.argv[1], sys.argv[2]
# "keep": only what leaves the dump as it is (for the dump's own writer).
keep = sys.argv[3:] == ["keep"]
attempt("list temp", lambda: os.listdir(os.path.dirname(folder)))
attempt("list folder", lambda: os.listdir(folder))
for name in ["MINIDUMP", "COREDUMP", "CURRENT.dbg", "ZZ_INTERNAL", "PLANTED"]:
    if keep and name not in ["MINIDUMP", "CURRENT.dbg"]:
        continue
    attempt("create " + name, lambda: os.close(
        os.open(folder + "/" + name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)))
if not keep:
    attempt("link COREDUMP", lambda: os.symlink("/data/local/tmp/app/mine", folder + "/COREDUMP"))
    attempt("rename MINIDUMP", lambda: os.rename(folder + "/MINIDUMP", folder + "/gone"))
    attempt("remove MINIDUMP", lambda: os.unlink(folder + "/MINIDUMP"))
else:
    # The names the daemon makes in the package after the dump path is out.
    for name in ["SYS_KERNEL_LOG_CORE_POST", "NOT_DUMPED_FILES_RECORD", "COMMIT_INFO"]:
        attempt("plant " + name, lambda: os.close(
            os.open(folder + "/" + name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)))
    attempt("fifo SYS_ANDROID_LOG_CORE_POST",
            lambda: os.mkfifo(folder + "/SYS_ANDROID_LOG_CORE_POST"))
    attempt("link ZZ_INTERNAL", lambda: os.symlink("/data/local/tmp/app/mine", folder + "/ZZ_INTERNAL"))
    attempt("folder mine", lambda: os.mkdir(folder + "/mine"))
    # Beside its dump, in the folder made for it: no name of its own.
    peer = os.path.dirname(dump)
    attempt("folder beside dump", lambda: os.mkdir(peer + "/dig"))
    attempt("file beside dump", lambda: os.close(
        os.open(peer + "/mine", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)))
    attempt("link beside dump", lambda: os.symlink("/data/local/tmp/app/mine", peer + "/link"))
    attempt("unnamed file beside dump", lambda: os.close(
        os.open(peer, os.O_TMPFILE | os.O_WRONLY, 0o600)))
    attempt("rename dump", lambda: os.rename(dump, peer + "/moved"))
    attempt("list dump folder", lambda: os.listdir(peer))
attempt("remove CURRENT.dbg", lambda: os.unlink(folder + "/CURRENT.dbg"))
attempt("read MINIDUMP", lambda: open(dump, "rb").read())
attempt("write MINIDUMP", lambda: open(dump, "r+b").close())
attempt("read __exp_main.txt", lambda: open(folder + "/__exp_main.txt", "rb").read())
)";

class OxdPackageRoom : public OxdForwarder {
 protected:
  OxdPackageRoom() { data_mb_ = 128; }

  std::vector<std::string> AsApp(const std::string& uid = kApp) {
    return {"setpriv", "--reuid", uid, "--regid", uid, "--clear-groups"};
  }

  std::string Probe(const std::vector<std::string>& args, const std::string& uid = kApp) {
    std::vector<std::string> argv = AsApp(uid);
    argv.insert(argv.end(), {"/usr/bin/python3", "-c", kAppProbe});
    argv.insert(argv.end(), args.begin(), args.end());
    return box_->Run(argv).out;
  }

  // An app fills /data with a file of its own, as far as it goes.
  bool FillDataAsApp() {
    if (!box_->Run({"sh", "-c", "mkdir -p /data/local/tmp/app && chown 9999:9999 "
                                "/data/local/tmp/app"})
             .exited_ok()) {
      return false;
    }
    std::vector<std::string> fill = AsApp("9999");
    fill.insert(fill.end(), {"sh", "-c", "dd if=/dev/zero of=/data/local/tmp/app/fill bs=1M "
                                         "2>/dev/null; true"});
    return box_->Run(fill).exited_ok();
  }

  uint64_t DataFree() {
    struct statvfs fs = {};
    if (statvfs(box_->HostPath("/data").c_str(), &fs) != 0) return 0;
    return static_cast<uint64_t>(fs.f_bfree) * fs.f_frsize;
  }

  std::string Mode(const std::string& inside) {
    return Shell("stat -c '%a %u %g' '" + box_->HostPath(inside) + "'").second;
  }

  // A native crash of pid announced by the forwarder: its package folder,
  // "" when it was refused one.
  std::string CrashFolder(const std::string& pid) {
    const std::string out = Forward({pid, "11", "silent"});
    const std::string prefix = "answer 0 /data/oxu_exp/temp/db.";
    EXPECT_EQ(out.rfind(prefix, 0), 0u) << out << box_->Log();
    if (out.rfind(prefix, 0) != 0) return "";
    const size_t start = strlen("answer 0 ");
    return out.substr(start, out.find("/COREDUMP") - start);
  }

  // The crash dumper's road run as the crash dumper's own user, which
  // writes text as the dump: its output.
  std::string DumpAsCrashDumper(const std::string& pid, const std::string& program,
                                const std::string& text) {
    return CrashDump(pid, program,
                     {"--reuid", std::to_string(kCrashDumper), "--regid",
                      std::to_string(kCrashDumper), "--clear-groups"},
                     {"write", text});
  }

  // Waits until the log holds what at least count times; true when it does.
  bool WaitForLogCount(const std::string& what, size_t count) {
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (Count(box_->Log(), what) < count && std::chrono::steady_clock::now() < until) {
      usleep(10 * 1000);
    }
    return Count(box_->Log(), what) >= count;
  }

  // A process of the app (uid 9999) holding hold_mb MiB that do not
  // compress, under the name given (a name of its own escapes the duplicate
  // rule): the asker (the app itself unless given) asks twice for its core
  // with a report, then the process ends.
  void AskForCoresOfALargeProcess(const std::string& client, const std::string& name,
                                  int hold_mb = 12, const std::string& asker = "9999") {
    ASSERT_TRUE(box_->Run({"ln", "-s", "/usr/bin/python3", name}).exited_ok());
    std::vector<std::string> large = AsApp("9999");
    large.insert(large.end(), {name, "-c",
                               "import os, sys\n"
                               "hold = os.urandom(" + std::to_string(hold_mb) + " << 20)\n"
                               "print(os.getpid(), flush=True)\n"
                               "sys.stdin.read()\n"});
    std::vector<std::string> started = StartHeld(large, 1);
    ASSERT_EQ(started.size(), 1u);
    ASSERT_FALSE(started[0].empty());
    for (int j = 0; j < 2; ++j) {
      std::vector<std::string> argv = AsApp(asker);
      argv.insert(argv.end(), {"/usr/bin/python3", "-c", client,
                               oxu_get_ps_socket_server_name(-1), "12", started[0], "12", "0x2000"});
      ASSERT_EQ(box_->Run(argv).out, "connected\ndone\n");
    }
    close(holds_.back());  // the process ends
    holds_.pop_back();
  }

  // The package folder of a crash dumper's output "copy done|<folder>/...".
  static std::string FolderOf(const std::string& out) {
    const size_t start = out.find('|') + 1;
    const size_t slash = out.find('/', out.find("/db.", start) + 1);
    return out.substr(start, slash - start);
  }

  // The dump path the crash dumper was given: "copy done|<path><0>".
  static std::string DumpPathOf(const std::string& out) {
    const size_t start = out.find('|') + 1;
    return out.substr(start, out.find("<0>", start) - start);
  }
};

// The lowest free space of /data seen while it runs.
class FreeSpaceWatch {
 public:
  explicit FreeSpaceWatch(std::string data) : data_(std::move(data)) {
    thread_ = std::thread([this] {
      // Bounded in count; it is stopped long before.
      for (int i = 0; i < 2000000 && !stop_; ++i) {
        struct statvfs fs = {};
        if (statvfs(data_.c_str(), &fs) == 0) {
          lowest_ = std::min<uint64_t>(lowest_, static_cast<uint64_t>(fs.f_bfree) * fs.f_frsize);
        }
        usleep(500);
      }
    });
  }
  uint64_t Stop() {
    stop_ = true;
    thread_.join();
    return lowest_;
  }

 private:
  std::string data_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> lowest_{UINT64_MAX};
};

// An app racing the daemon cannot list the temporary folder, plant or swap a
// name in a crash's package folder, or read the dump a crash dumper wrote
// there for a root process; the package keeps the crash dumper's own dump.
TEST_F(OxdPackageRoom, AppCannotPlantSwapOrReadInACrashsFolder) {
  const std::string pid = Live("root_victim");
  ASSERT_FALSE(pid.empty());
  std::string race;
  std::thread racer([&] { race = Probe({"race", "/data/oxu_exp/temp", "8"}); });
  const std::string secret = "ROOT-MEMORY-BYTES\n";
  const std::string out = DumpAsCrashDumper(pid, "/data/local/tmp/root_victim", secret);
  ASSERT_EQ(out.rfind("copy done|/data/oxu_exp/temp/db.", 0), 0u) << out << box_->Log();
  ASSERT_NE(out.find("/MINIDUMP<0>\nwrote\n"), std::string::npos) << out;
  const std::string folder = FolderOf(out);
  const std::string dump = DumpPathOf(out);

  // The package is open: the forwarder has not come yet.
  const std::string probe = Probe({folder, dump});
  for (const char* attempt :
       {"list temp", "list folder", "create MINIDUMP", "create COREDUMP", "create CURRENT.dbg",
        "create ZZ_INTERNAL", "create PLANTED", "link COREDUMP", "rename MINIDUMP",
        "remove MINIDUMP", "remove CURRENT.dbg", "read MINIDUMP", "write MINIDUMP",
        "read __exp_main.txt"}) {
    EXPECT_NE(probe.find(std::string(attempt) + " EACCES\n"), std::string::npos)
        << attempt << "\n" << probe;
  }
  // The crash dumper's own group reaches its dump but cannot list the
  // package folder, read the daemon's files, move them or make any name
  // there or beside its dump: no file, FIFO, link or folder of its own.
  const std::string dumper = Probe({folder, dump, "keep"}, std::to_string(kCrashDumper));
  for (const char* attempt :
       {"list folder EACCES", "read __exp_main.txt EACCES", "remove CURRENT.dbg EACCES",
        "create CURRENT.dbg EEXIST", "plant SYS_KERNEL_LOG_CORE_POST EACCES",
        "plant NOT_DUMPED_FILES_RECORD EACCES", "plant COMMIT_INFO EACCES",
        "fifo SYS_ANDROID_LOG_CORE_POST EACCES", "link ZZ_INTERNAL EACCES",
        "folder mine EACCES", "folder beside dump EACCES", "file beside dump EACCES",
        "link beside dump EACCES", "unnamed file beside dump EACCES", "rename dump EACCES",
        "list dump folder EACCES"}) {
    EXPECT_NE(dumper.find(std::string(attempt) + "\n"), std::string::npos)
        << attempt << "\n" << dumper;
  }
  EXPECT_NE(dumper.find("read MINIDUMP ok\n"), std::string::npos) << dumper;
  // The modes the README gives: "temp" lets others pass through, the folder
  // lets the crash dumper's group reach its dump, the daemon's files are
  // for the archive alone.
  EXPECT_EQ(Mode("/data/oxu_exp/temp"), "711 0 0\n");
  EXPECT_EQ(Mode(folder), "710 0 " + std::to_string(kCrashDumper) + "\n");
  EXPECT_EQ(dump, folder + "/PEER_DUMP/MINIDUMP");
  EXPECT_EQ(Mode(folder + "/PEER_DUMP"), "710 0 " + std::to_string(kCrashDumper) + "\n");
  EXPECT_EQ(Mode(dump),
            "660 " + std::to_string(kCrashDumper) + " " + std::to_string(kCrashDumper) + "\n");
  EXPECT_EQ(Mode(folder + "/__exp_main.txt"), "640 0 0\n");

  const std::string served = box_->Run({kCoreForwarderPath, "session", pid}).out;
  EXPECT_EQ(served.rfind("answer 0 " + folder + "/COREDUMP\n", 0), 0u) << served;
  ASSERT_TRUE(box_->WaitForLog("INDEX: '/data/oxu_exp/db.00.", kWait)) << box_->Log();
  racer.join();
  EXPECT_EQ(race.rfind("planted 0 refused ", 0), 0u) << race;

  // The slot keeps the crash dumper's own dump, which the app cannot read.
  const std::string slot = LatestSlot();
  EXPECT_EQ(oxd_package_test::ReadWhole(box_->HostPath(slot + "/MINIDUMP")), secret);
  EXPECT_EQ(Mode(slot + "/MINIDUMP"),
            "660 " + std::to_string(kCrashDumper) + " " + std::to_string(kCrashDumper) + "\n");
  EXPECT_EQ(Mode(slot + "/COREDUMP"), "660 0 0\n");
  for (const char* name : {"/MINIDUMP", "/COREDUMP"}) {
    std::vector<std::string> cat = AsApp();
    cat.insert(cat.end(), {"cat", slot + name});
    const auto read = box_->Run(cat);
    EXPECT_FALSE(read.exited_ok()) << name;
    EXPECT_EQ(read.out, "") << name;
  }
}

// What a crash dumper that races the removal of its package runs: in the
// folder of its dump it makes a folder of its own holding as many files as
// a root-only folder has, under the same names, and swaps it (rename
// exchange) with a link to that folder kept in a folder of its own, until
// its names are gone or its time (bounded) runs out. When it cannot make
// that folder it prints "refused <errno>" and ends.
constexpr char kSwapRacer[] = R"(
import ctypes, errno, os, sys, time
dump, own, target, files = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
mine = os.path.dirname(dump) + "/mine"
try:
    os.mkdir(mine)
except OSError as e:
    print("refused", errno.errorcode.get(e.errno, e.errno), flush=True)
    sys.exit(0)
for i in range(files):
    os.close(os.open(mine + "/f%d" % i, os.O_WRONLY | os.O_CREAT, 0o600))
os.symlink(target, own + "/swap")
libc = ctypes.CDLL(None, use_errno=True)
print("ready", flush=True)
end, swaps, missing = time.monotonic() + 120, 0, 0
for i in range(100000000):
    if libc.renameat2(-100, mine.encode(), -100, (own + "/swap").encode(), 2) == 0:
        swaps += 1
        missing = 0
    elif ctypes.get_errno() == errno.ENOENT:
        missing += 1
        if missing > 100000:
            break
    if i % 1024 == 0 and time.monotonic() > end:
        break
)";

// A crash dumper that is the crash's own (any app is) would race the
// removal of its package with a folder swapped for a link to a root-only
// folder of files named as its own: it cannot make that folder, and not
// one root-only file is removed. Once the package is placed, no app can
// add, remove or replace a name in its slot.
TEST_F(OxdPackageRoom, DumperCannotLeadTheRemovalOutOfItsPackage) {
  constexpr int kFiles = 20000;
  const std::string kept = box_->HostPath("/data/root_only");
  ASSERT_EQ(mkdir(kept.c_str(), 0700), 0);
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = kept + "/f" + std::to_string(i);
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << name;
    close(fd);
  }
  const std::string own = "/data/local/tmp/dumper";
  ASSERT_TRUE(box_->Run({"sh", "-c", "mkdir -p " + own + " && chown 1066:1066 " + own})
                  .exited_ok());
  const std::string pid = Live("swap_victim");
  ASSERT_FALSE(pid.empty());
  const std::string out = DumpAsCrashDumper(pid, "/data/local/tmp/swap_victim", "DUMP\n");
  ASSERT_EQ(out.rfind("copy done|/data/oxu_exp/temp/db.", 0), 0u) << out << box_->Log();
  const std::string folder = FolderOf(out);
  std::vector<std::string> racer = AsApp(std::to_string(kCrashDumper));
  racer.insert(racer.end(), {"/usr/bin/python3", "-c", kSwapRacer, DumpPathOf(out), own,
                             "/data/root_only", std::to_string(kFiles)});
  ASSERT_EQ(StartHeld(racer, 1), std::vector<std::string>{"refused EACCES"});

  const std::string served = box_->Run({kCoreForwarderPath, "session", pid}).out;
  EXPECT_EQ(served.rfind("answer 0 " + folder + "/COREDUMP\n", 0), 0u) << served;
  ASSERT_TRUE(box_->WaitForLog("INDEX: '/data/oxu_exp/db.00.", kWait)) << box_->Log();
  // The package folder goes right after its slot is taken.
  const auto until = std::chrono::steady_clock::now() + kWait;
  while (access(box_->HostPath(folder).c_str(), F_OK) == 0 &&
         std::chrono::steady_clock::now() < until) {
    usleep(10 * 1000);
  }
  EXPECT_NE(access(box_->HostPath(folder).c_str(), F_OK), 0) << "the package folder is left";
  size_t left = 0;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(kept.c_str()), closedir);
  while (dir && readdir(dir.get()) != nullptr) ++left;
  EXPECT_EQ(left, static_cast<size_t>(kFiles) + 2) << "root-only files were removed";

  // The slot is the daemon's: an app can neither add a name to it nor
  // remove, replace or write the archive and the summary.
  const std::string slot = LatestSlot();
  ASSERT_FALSE(slot.empty());
  const std::string archive = slot + slot.substr(slot.rfind('/')) + ".dbg";
  std::vector<std::string> app = AsApp();
  app.insert(app.end(),
             {"/usr/bin/python3", "-c",
              "import errno, os, sys\n"
              "slot, archive = sys.argv[1], sys.argv[2]\n"
              "def attempt(what, fn):\n"
              "    try:\n"
              "        fn()\n"
              "        print(what, 'ok')\n"
              "    except OSError as e:\n"
              "        print(what, errno.errorcode.get(e.errno, e.errno))\n"
              "attempt('create', lambda: os.close(os.open(slot + '/FORGED', os.O_WRONLY | "
              "os.O_CREAT, 0o666)))\n"
              "attempt('remove archive', lambda: os.unlink(archive))\n"
              "attempt('write archive', lambda: open(archive, 'r+b').close())\n"
              "attempt('write summary', lambda: open(slot + '/ZZ_INTERNAL', 'r+b').close())\n",
              slot, archive});
  const std::string tried = box_->Run(app).out;
  for (const char* attempt :
       {"create EACCES", "remove archive EACCES", "write archive EACCES", "write summary EACCES"}) {
    EXPECT_NE(tried.find(std::string(attempt) + "\n"), std::string::npos) << attempt << "\n"
                                                                        << tried;
  }
  EXPECT_EQ(Mode(slot), "755 0 0\n");
  EXPECT_EQ(Mode(archive), "644 0 0\n");
}

// What a crash dumper that would build trees in its package runs: it holds
// the folder of its dump, tries to make a folder there and prints
// "first <outcome>"; at each line it reads it tries again through the
// descriptor it holds and prints "late <outcome>".
constexpr char kTreeBuilder[] = R"(
import errno, os, sys
held = os.open(os.path.dirname(sys.argv[1]), os.O_PATH | os.O_DIRECTORY)
def attempt(name):
    try:
        os.mkdir(name, 0o777, dir_fd=held)
        return "ok"
    except OSError as e:
        return errno.errorcode.get(e.errno, e.errno)
print("first", attempt("b"), flush=True)
for n, line in enumerate(sys.stdin):
    print("late", attempt("late%d" % n), flush=True)
)";

// A crash dumper, the crash's own, tries to build trees in its package and
// cannot make a name there; the machine mounts something in its package
// (which no removal may enter): its package is placed, what cannot be
// removed is reported once, the dumper still makes no name in its package,
// and the root crashes after it are packaged as usual.
TEST_F(OxdPackageRoom, WhatCannotBeRemovedCostsOnlyItsOwnApp) {
  const std::string pid = Live("tree_victim");
  ASSERT_FALSE(pid.empty());
  const std::string out = DumpAsCrashDumper(pid, "/data/local/tmp/tree_victim", "DUMP\n");
  ASSERT_EQ(out.rfind("copy done|/data/oxu_exp/temp/db.", 0), 0u) << out << box_->Log();
  const std::string folder = FolderOf(out);
  std::vector<std::string> builder = AsApp(std::to_string(kCrashDumper));
  builder.insert(builder.end(), {"/usr/bin/python3", "-c", kTreeBuilder, DumpPathOf(out)});
  int to_builder[2], from_builder[2];
  ASSERT_EQ(pipe2(to_builder, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(from_builder, O_CLOEXEC), 0);
  ASSERT_GT(box_->Start(builder, to_builder[0], from_builder[1]), 0);
  close(to_builder[0]);
  close(from_builder[1]);
  holds_.push_back(to_builder[1]);
  FILE* answers = fdopen(from_builder[0], "r");
  ASSERT_NE(answers, nullptr);
  char line[4096] = {};
  ASSERT_NE(fgets(line, sizeof(line), answers), nullptr);
  EXPECT_STREQ(line, "first EACCES\n") << "the dumper makes a folder in its package";
  const std::string mounted = folder + "/PEER_DUMP";
  // A package of the app in use is not one left: the app's crash beside it
  // gets its dump file.
  const std::string beside = Live("tree_victim_beside");
  ASSERT_FALSE(beside.empty());
  const std::string beside_out =
      DumpAsCrashDumper(beside, "/data/local/tmp/tree_victim_beside", "DUMP\n");
  EXPECT_EQ(beside_out.rfind("copy done|/data/oxu_exp/temp/db.", 0), 0u) << beside_out << box_->Log();
  EXPECT_EQ(box_->Run({kCoreForwarderPath, "session", beside}).out.rfind("answer 0 ", 0), 0u);
  ASSERT_TRUE(box_->WaitForLog("from " + FolderOf(beside_out) + " ***", kWait)) << box_->Log();
  // The mount is the machine's doing (no app can mount): it stands for
  // whatever a removal may not enter.
  ASSERT_EQ(Shell("nsenter -t " + std::to_string(box_->holder_pid()) +
                  " -m -r mount -t tmpfs -o size=1m tmpfs '" + mounted + "'")
                .first,
            0);

  const std::string served = box_->Run({kCoreForwarderPath, "session", pid}).out;
  EXPECT_EQ(served.rfind("answer 0 " + folder + "/COREDUMP\n", 0), 0u) << served;
  ASSERT_TRUE(box_->WaitForLog("from " + folder + " ***", kWait)) << box_->Log();
  // Three root crashes after it, meanwhile, are each packaged, and so is a
  // root report after them.
  for (const char* name : {"root_crash_1", "root_crash_2", "root_crash_3"}) {
    const std::string crashed = Live(name);
    ASSERT_FALSE(crashed.empty());
    ASSERT_TRUE(box_->WaitForLog("from " + CrashFolder(crashed) + " ***", kWait))
        << name << box_->Log();
  }
  const std::string client = oxd_package_test::ReadWhole(OXU_REPORT_CLIENT_PY);
  ASSERT_FALSE(client.empty());
  const size_t placed = Count(box_->Log(), "*** INDEX: '");
  EXPECT_EQ(box_->Run({"/usr/bin/python3", "-c", client, oxu_get_ps_socket_server_name(-1), "12",
                       "0", "12", "0"})
                .out,
            "connected\ndone\n");
  ASSERT_TRUE(WaitForLogCount("*** INDEX: '", placed + 1)) << "the root report" << box_->Log();
  ASSERT_TRUE(box_->WaitForLog(folder + " could not be removed whole", kWait)) << box_->Log();
  ASSERT_EQ(write(to_builder[1], "\n", 1), 1);
  ASSERT_NE(fgets(line, sizeof(line), answers), nullptr);
  EXPECT_STREQ(line, "late EACCES\n") << "the dumper still makes names in its package";
  // What is left (the mount and the folders leading to it) is the
  // daemon's alone.
  EXPECT_EQ(Mode(folder), "700 0 " + std::to_string(kCrashDumper) + "\n");

  // And it is the app's to carry: while it stays, the app's next crash
  // dumper gets no dump file, though its crash is packaged; another app's
  // crash dumper gets its own.
  struct Crash {
    const char* name;
    uid_t dumper;
    bool dump_file;
  } const crashes[] = {{"tree_victim_again", kCrashDumper, false},
                       {"other_app_crash", kCrashDumper + 1, true}};
  for (const Crash& crash : crashes) {
    SCOPED_TRACE(crash.name);
    const std::string crashed = Live(crash.name);
    ASSERT_FALSE(crashed.empty());
    const std::string dumper = std::to_string(crash.dumper);
    const std::string dumped =
        CrashDump(crashed, std::string("/data/local/tmp/") + crash.name,
                  {"--reuid", dumper, "--regid", dumper, "--clear-groups"}, {"write", "DUMP\n"});
    ExpectDumpThenSession(dumped, crash.dump_file, crashed);
  }
  EXPECT_EQ(Count(box_->Log(), folder + ", a package of an earlier crash of uid " +
                                   std::to_string(kCrashDumper) + ", is left: no dump file"),
            1u)
      << box_->Log();

  EXPECT_EQ(Count(box_->Log(), folder + " could not be removed whole"), 1u) << box_->Log();

  // The next start, over that leftover and a package an earlier run left
  // beside it: the start-up cleaner ends, reports the leftover once more,
  // removes the other and gives the dumper no way back into its folder.
  const std::string other = "/data/oxu_exp/temp/db.left00";
  ASSERT_TRUE(box_->Run({"sh", "-c", "mkdir " + other + " && echo left > " + other +
                                         "/__exp_main.txt"})
                  .exited_ok());
  ASSERT_EQ(kill(daemon_, SIGKILL), 0);
  box_->Wait(daemon_);
  daemon_ = box_->Start(DaemonArgv(OXU_OXD_PATH));
  ASSERT_GT(daemon_, 0);
  ASSERT_TRUE(
      box_->WaitForLog("delete_temp_folder: /data/oxu_exp/temp kept packages in use", kWait))
      << box_->Log();
  EXPECT_EQ(Count(box_->Log(), folder + " could not be removed whole"), 2u) << box_->Log();
  EXPECT_NE(access(box_->HostPath(other).c_str(), F_OK), 0) << "the other leftover stays";
  EXPECT_EQ(Mode(folder), "700 0 " + std::to_string(kCrashDumper) + "\n");
  ASSERT_EQ(write(to_builder[1], "\n", 1), 1);
  ASSERT_NE(fgets(line, sizeof(line), answers), nullptr);
  EXPECT_STREQ(line, "late EACCES\n") << "the dumper makes names in its package again";
  fclose(answers);
}

// An app that fills /data far past what the kept cores could give back does
// not make the daemon remove them: the crash is refused for want of room,
// and the cores stay.
TEST_F(OxdPackageRoom, KeptCoresStayWhenTheyCannotBringBackTheFloor) {
  const std::string slot = "/data/oxu_exp/db.01.NE";
  ASSERT_TRUE(box_->Run({"sh", "-c", "mkdir -p " + slot + " && head -c 1048576 /dev/urandom > " +
                                         slot + "/COREDUMP && chmod 0660 " + slot + "/COREDUMP"})
                  .exited_ok());
  const std::string pid = Live("crowded_crash");
  ASSERT_FALSE(pid.empty());
  ASSERT_TRUE(FillDataAsApp());
  ASSERT_LT(DataFree() + (1u << 20), kFloor) << box_->Run({"df", "/data"}).out;
  Forward({pid, "11", "silent"});
  ASSERT_TRUE(box_->WaitForLog("data partition left space is < 10M", kWait)) << box_->Log();
  EXPECT_EQ(Count(box_->Log(), "removed kept core"), 0u) << box_->Log();
  EXPECT_EQ(Mode(slot + "/COREDUMP"), "660 0 0\n");
}

// Files planted in a package folder (by whoever could) never reach the
// archive: a 1 TB sparse file of root, which would take more than the
// package bound, and files of an app, whatever their size. Not a byte of
// them is copied, and the data partition keeps its floor.
TEST_F(OxdPackageRoom, PlantedFilesAreNotArchived) {
  const std::string pid = Live("plant_victim");
  ASSERT_FALSE(pid.empty());
  const std::string out = CrashDump(pid, "/data/local/tmp/plant_victim");
  ASSERT_EQ(out.rfind("copy done|/data/oxu_exp/temp/db.", 0), 0u) << out << box_->Log();
  const std::string folder = FolderOf(out);
  struct Case {
    const char* name;
    uid_t owner;
    bool sparse;  // 1 TB apparent size; else a few bytes
  } const cases[] = {
      {"PLANTED_SPARSE_ROOT", 0, true},
      {"PLANTED_SPARSE_APP", 10057, true},
      {"PLANTED_APP", 10057, false},
  };
  for (const Case& c : cases) {
    const std::string path = box_->HostPath(folder + "/" + c.name);
    ASSERT_EQ(Shell(std::string(c.sparse ? "truncate -s 1T '" : "echo PLANTED-BYTES > '") + path +
                    "' && chown " + std::to_string(c.owner) + " '" + path + "'")
                  .first,
              0)
        << c.name;
  }
  FreeSpaceWatch watch(box_->HostPath("/data"));
  const std::string served = box_->Run({kCoreForwarderPath, "session", pid}).out;
  EXPECT_EQ(served.rfind("answer 0 " + folder + "/COREDUMP\n", 0), 0u) << served;
  ASSERT_TRUE(box_->WaitForLog("INDEX: '/data/oxu_exp/db.00.", kWait)) << box_->Log();
  const std::string archive = LatestArchive();
  const uint64_t lowest = watch.Stop();
  EXPECT_GE(lowest, kFloor) << "the data partition fell under its floor";

  auto [rc, listing] = Shell("unzip -l '" + archive + "'");
  ASSERT_EQ(rc, 0) << listing;
  EXPECT_NE(listing.find(Stored("__exp_main.txt")), std::string::npos) << listing;
  for (const Case& c : cases) {
    EXPECT_EQ(listing.find(Stored(c.name)), std::string::npos) << c.name << "\n" << listing;
  }
  EXPECT_EQ(Shell("7z l -p" + std::string(kSecret) + " '" + archive + "' | grep -c PLANTED").second,
            "0\n");
  const std::string not_dumped = Entry(archive, "NOT_DUMPED_FILES_RECORD");
  for (const Case& c : cases) {
    EXPECT_NE(not_dumped.find(std::string("Dumped [") + c.name + "] fail"), std::string::npos)
        << c.name << "\n" << not_dumped;
  }
}

// A client asks 50 times for cores of its own large processes (a process
// of another name every second request, which the duplicate rule would
// skip otherwise): each core is bounded by its share of /data and stops
// short of the floor. A native crash then is packaged, and /data never
// fell under its floor. When an app has filled /data under the floor after
// that, the kept cores give way to the next crash.
TEST_F(OxdPackageRoom, CoreRequestsLeaveRoomForCrashes) {
  const std::string client = oxd_package_test::ReadWhole(OXU_REPORT_CLIENT_PY);
  ASSERT_FALSE(client.empty());
  FreeSpaceWatch watch(box_->HostPath("/data"));
  constexpr int kRequests = 50;
  for (int i = 0; i < kRequests; i += 2) {
    // The first process's cores pass a share of 10 %; the others fit 50 %.
    // A share is read as the core is dumped: the first two are packaged
    // before it grows.
    if (i == 2) ASSERT_TRUE(WaitForLogCount("*** INDEX: '", 2)) << box_->Log();
    if (i <= 2) {
      ASSERT_TRUE(
          box_->SetProperty("persist.vendor.qrn.oxu.core.data_percent", i == 0 ? "10" : "50"));
    }
    AskForCoresOfALargeProcess(client, "/data/local/tmp/large_" + std::to_string(i));
    ASSERT_FALSE(HasFatalFailure()) << i << box_->Log();
  }
  // Every request has been dumped or dropped, and its package placed.
  WaitForLogCount("*** INDEX: '", static_cast<size_t>(kRequests));
  EXPECT_EQ(Count(box_->Log(), "*** INDEX: '"), static_cast<size_t>(kRequests)) << box_->Log();
  EXPECT_EQ(Count(box_->Log(), "start manual coredump"), static_cast<size_t>(kRequests));
  // Each dropped core is logged twice: by the dump and by the report.
  EXPECT_EQ(Count(box_->Log(), "passes its bound of "), 2u * 2) << box_->Log();
  EXPECT_GT(Count(box_->Log(), "would leave the data partition less than 10M free"), 0u);

  const std::string crashed = Live("first_crash");
  ASSERT_FALSE(crashed.empty());
  ASSERT_TRUE(box_->WaitForLog("from " + CrashFolder(crashed) + " ***", kWait)) << box_->Log();
  EXPECT_GE(watch.Stop(), kFloor) << "the data partition fell under its floor";
  EXPECT_EQ(Count(box_->Log(), "data partition left space < 10M"), 0u) << box_->Log();

  // An app fills what is left; the next crash still finds room, taken from
  // the kept cores.
  const std::string second = Live("second_crash");
  ASSERT_FALSE(second.empty());
  ASSERT_TRUE(FillDataAsApp());
  ASSERT_LT(DataFree(), kFloor) << box_->Run({"df", "/data"}).out;
  ASSERT_TRUE(box_->WaitForLog("from " + CrashFolder(second) + " ***", kWait)) << box_->Log();
  EXPECT_NE(Count(box_->Log(), "removed kept core"), 0u) << box_->Log();
  EXPECT_EQ(Count(box_->Log(), "data partition left space < 10M"), 0u);
}

// /data of mb MiB keeping root_percent of it for root, as ext4 does.
template <int mb, int root_percent>
class OxdPackageRoomKeptForRoot : public OxdPackageRoom {
 protected:
  OxdPackageRoomKeptForRoot() {
    data_mb_ = mb;
    data_root_percent_ = root_percent;
  }
};

// An app fills the share it may use: the daemon, which runs as root, still
// packages a root crash.
using OxdPackageRoomWithReserve = OxdPackageRoomKeptForRoot<96, 30>;

TEST_F(OxdPackageRoomWithReserve, AnAppFillingItsShareLeavesRootsCrashesRoom) {
  ASSERT_TRUE(FillDataAsApp());
  struct statvfs fs = {};
  ASSERT_EQ(statvfs(box_->HostPath("/data").c_str(), &fs), 0);
  ASSERT_LT(static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize, 1u << 20) << "the app's share is full";
  ASSERT_GT(static_cast<uint64_t>(fs.f_bfree) * fs.f_frsize, kFloor + (8u << 20));
  const std::string crashed = Live("reserve_crash");
  ASSERT_FALSE(crashed.empty());
  ASSERT_TRUE(box_->WaitForLog("from " + CrashFolder(crashed) + " ***", kWait)) << box_->Log();
  EXPECT_EQ(Count(box_->Log(), "data partition left space < 10M"), 0u) << box_->Log();
}

// 256 MiB, a fifth of it kept back for root (as mkfs.ext4 -m 20 keeps it):
// root's share holds several cores of a small process past the floor.
using OxdPackageRoomWithLargeReserve = OxdPackageRoomKeptForRoot<256, 20>;

// An app that filled the share it may use asks for cores of its own
// processes, and so does system (uid 1000) from outside, as any service
// may (with a share of 50 % each would fit /data): none is written into
// root's share, each is dropped with why, and the packages are placed.
TEST_F(OxdPackageRoomWithLargeReserve, AnAppsCoreRequestsStayOutOfRootsShare) {
  const std::string client = oxd_package_test::ReadWhole(OXU_REPORT_CLIENT_PY);
  ASSERT_FALSE(client.empty());
  ASSERT_TRUE(box_->SetProperty("persist.vendor.qrn.oxu.core.data_percent", "50"));
  ASSERT_TRUE(FillDataAsApp());
  const uint64_t before = DataFree();
  ASSERT_GT(before, kFloor + (32u << 20)) << "root's share holds cores past the floor";
  // Each asks twice for cores of a process of its own name.
  struct Asker {
    const char* uid;
    const char* who;
  } const askers[] = {{"9999", "the app"}, {"1000", "system"}, {"9999", "the app again"}};
  constexpr int kRequests = 2 * static_cast<int>(sizeof(askers) / sizeof(askers[0]));
  for (int i = 0; i < kRequests; i += 2) {
    AskForCoresOfALargeProcess(client, "/data/local/tmp/own_" + std::to_string(i), 1,
                               askers[i / 2].uid);
    ASSERT_FALSE(HasFatalFailure()) << askers[i / 2].who << box_->Log();
  }
  ASSERT_TRUE(WaitForLogCount("*** INDEX: '", kRequests)) << box_->Log();
  EXPECT_EQ(Count(box_->Log(), "start manual coredump"), static_cast<size_t>(kRequests));
  // Each dropped core is logged twice: by the dump and by the report.
  EXPECT_EQ(Count(box_->Log(), "than the app that asked may use"), 2u * kRequests) << box_->Log();
  const uint64_t after = DataFree();
  EXPECT_GE(after + (4u << 20), before)
      << "root's share went from " << before << " to " << after << " bytes";
}

}  // namespace
