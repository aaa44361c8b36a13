#include "core_request_peer.h"

#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <android-base/file.h>
#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include "core_dump.h"
#include "live_core_source.h"

namespace {

constexpr uid_t kApp = 9999;

// Whether the status of pid shows every text of want. Bounded: a status
// changes within an exec; the wait ends at 10 s.
bool StatusShows(pid_t pid, const std::vector<std::string>& want) {
  for (int i = 0; i < 10000 && pid > 0; ++i) {
    std::string status;
    android::base::ReadFileToString("/proc/" + std::to_string(pid) + "/status", &status);
    bool all = true;
    for (const std::string& text : want) all = all && status.find(text) != std::string::npos;
    if (all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// What a target process does before it waits to be killed.
struct Becomes {
  gid_t gids[3] = {kApp, kApp, kApp};  // real, effective, saved gid
  uid_t uids[3] = {kApp, kApp, kApp};  // real, effective, saved uid
  bool not_dumpable = false;           // prctl(PR_SET_DUMPABLE, 0)
  const char* exec = nullptr;          // a program run after taking the ids
};

// Whether the child on the far end of fd wrote its one byte: it does so
// only once its whole setup is done. Its status cannot tell that: the ids
// show there before the process is made dumpable again.
bool ChildSaysReady(int fd) {
  char byte;
  return read(fd, &byte, 1) == 1;
}

// In a forked child: takes the ids and dumpability asked for, then says
// so with one byte on ready_fd; false when any step failed.
bool TakeIdsAndSayReady(const Becomes& becomes, int ready_fd) {
  const gid_t* g = becomes.gids;
  const uid_t* u = becomes.uids;
  // Leaving root makes a process not dumpable; an app process is made
  // dumpable again when it starts, as this one is unless asked not to.
  return setgroups(0, nullptr) == 0 && setresgid(g[0], g[1], g[2]) == 0 && setresuid(u[0], u[1], u[2]) == 0 &&
         prctl(PR_SET_DUMPABLE, becomes.not_dumpable ? 0 : 1) == 0 && write(ready_fd, "r", 1) == 1;
}

// A process that took the ids (and ran the program) asked for, until it is
// killed. Ready once it says it took them and its status shows the
// effective uid it was to end with (a program changes it once more).
class Target {
 public:
  Target(const Becomes& becomes, uid_t final_euid) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      if (!TakeIdsAndSayReady(becomes, ready[1])) _exit(1);
      if (becomes.exec != nullptr) {
        execl(becomes.exec, becomes.exec, "3600", nullptr);
        _exit(1);
      }
      for (;;) pause();
    }
    close(ready[1]);
    android::base::unique_fd told(ready[0]);
    ready_ = pid_ > 0 && ChildSaysReady(told.get()) &&
             StatusShows(pid_, {"Uid:\t" + std::to_string(becomes.uids[0]) + "\t" +
                                    std::to_string(final_euid) + "\t",
                                "Gid:\t" + std::to_string(becomes.gids[0])});
  }
  ~Target() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// A set-uid root copy of a program that waits, as an app could run one.
class SetUidProgram {
 public:
  SetUidProgram() {
    char dir[] = "/tmp/oxu_setuid_XXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    dir_ = dir;
    chmod(dir, 0755);
    path_ = dir_ + "/sleep";
    std::string program;
    if (!android::base::ReadFileToString("/bin/sleep", &program) ||
        !android::base::WriteStringToFile(program, path_, 0755, 0, 0) ||
        chmod(path_.c_str(), 04755) != 0) {
      path_.clear();
    }
  }
  ~SetUidProgram() {
    if (!path_.empty()) unlink(path_.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  const char* path() const { return path_.empty() ? nullptr : path_.c_str(); }

 private:
  std::string dir_;
  std::string path_;
};

bool Allowed(const struct ucred& peer, pid_t target) {
  std::string error;
  std::optional<ProcessHandle> handle = ProcessHandle::Open(target, &error);
  return handle && oxd_core_request_allowed(peer, *handle);
}

// The rule is ptrace's: root and system may have any core; anyone else
// only a dumpable process whose every uid and gid is theirs. The peer's pid
// says nothing (it may have run a set-uid program since it connected).
TEST(CoreRequestPeer, RootSystemOrAllIdsAndDumpable) {
  SetUidProgram setuid_sleep;
  ASSERT_NE(setuid_sleep.path(), nullptr);
  const Becomes kept_root_uid = {{kApp, kApp, kApp}, {kApp, kApp, 0}};
  const Becomes other_gid = {{8888, 8888, 8888}};
  const Becomes other_real_gid = {{8888, kApp, kApp}};  // its /proc files are the app's
  const Becomes not_dumpable = {{kApp, kApp, kApp}, {kApp, kApp, kApp}, true};
  const Becomes exec_setuid = {
      {kApp, kApp, kApp}, {kApp, kApp, kApp}, false, setuid_sleep.path()};
  Target app({}, kApp);
  Target mixed(kept_root_uid, kApp);
  Target gid(other_gid, kApp);
  Target real_gid(other_real_gid, kApp);
  Target hidden(not_dumpable, kApp);
  Target setuid(exec_setuid, 0);
  for (const Target* t : {&app, &mixed, &gid, &real_gid, &hidden, &setuid}) {
    ASSERT_TRUE(t->ready());
  }
  const pid_t root = getpid();
  struct Case {
    const char* what;
    struct ucred peer;  // pid, uid, gid
    pid_t target;
    bool allowed;
  } const cases[] = {
      {"root may have any core", {4000, 0, 0}, hidden.pid(), true},
      {"system may have any core", {4000, 1000, 1000}, root, true},
      {"an app may have a core of its own ids", {4000, kApp, kApp}, app.pid(), true},
      {"an app may not have a root process's core", {4000, kApp, kApp}, root, false},
      {"nor one of a process that kept a root uid", {4000, kApp, kApp}, mixed.pid(), false},
      {"nor one of a process of another gid", {4000, kApp, kApp}, gid.pid(), false},
      {"nor one of another real gid", {4000, kApp, kApp}, real_gid.pid(), false},
      {"nor one of a process that is not dumpable", {4000, kApp, kApp}, hidden.pid(), false},
      {"nor its own once it ran a set-uid program", {setuid.pid(), kApp, kApp}, setuid.pid(),
       false},
      {"another app uid is refused", {4000, 10001, 10001}, app.pid(), false},
      {"pid 0 is no process", {4000, 0, 0}, 0, false},
      {"a negative pid is no process", {4000, 0, 0}, -1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Allowed(c.peer, c.target), c.allowed) << c.what;
  }
}

// An app process that takes its ids, and then, told through a pipe,
// either starts a second thread (whose id it sends back) or runs a set-uid
// program. Ready once it says it took the app's ids and is dumpable.
class AppProcess {
 public:
  explicit AppProcess(const char* exec) {
    int order[2], answer[2];
    if (pipe2(order, O_CLOEXEC) != 0 || pipe2(answer, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(order[1]);
      close(answer[0]);
      if (!TakeIdsAndSayReady(Becomes{}, answer[1])) _exit(1);
      if (exec == nullptr) {
        static int answer_fd;
        answer_fd = answer[1];
        pthread_t thread;
        pthread_create(
            &thread, nullptr,
            [](void*) -> void* {
              pid_t tid = gettid();
              (void)!write(answer_fd, &tid, sizeof(tid));
              for (;;) pause();
            },
            nullptr);
        for (;;) pause();
      }
      char byte;
      if (read(order[0], &byte, 1) != 1) _exit(1);
      execl(exec, exec, "3600", nullptr);
      _exit(1);
    }
    close(order[0]);
    close(answer[1]);
    order_.reset(order[1]);
    answer_.reset(answer[0]);
    ready_ = pid_ > 0 && ChildSaysReady(answer_.get());
  }
  ~AppProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }
  // The second thread's id (only without a program to run).
  pid_t Thread() {
    pid_t tid = 0;
    return read(answer_.get(), &tid, sizeof(tid)) == sizeof(tid) ? tid : 0;
  }
  // Runs the set-uid program; true once its status shows it ran.
  bool RunProgram() {
    return write(order_.get(), "x", 1) == 1 && StatusShows(pid_, {"Uid:\t9999\t0\t0\t0"});
  }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  android::base::unique_fd order_;
  android::base::unique_fd answer_;
};

// A scratch folder for an archive, removed with it.
class ScratchArchive {
 public:
  ScratchArchive() {
    char dir[] = "/tmp/oxu_core_request_XXXXXX";
    if (mkdtemp(dir) != nullptr) dir_ = dir;
  }
  ~ScratchArchive() {
    unlink(path().c_str());
    rmdir(dir_.c_str());
  }
  std::string path() const { return dir_ + "/CURRENT.dbg"; }

 private:
  std::string dir_;
};

// A client that names one of its own threads asks for its own process:
// the thread id is taken for the process, checked and dumped.
TEST(CoreRequestPeer, AThreadIdNamesItsProcess) {
  AppProcess app(nullptr);
  ASSERT_TRUE(app.ready());
  const pid_t tid = app.Thread();
  ASSERT_GT(tid, 0);
  ASSERT_NE(tid, app.pid());
  std::string error;
  std::optional<ProcessHandle> held = ProcessHandle::Open(tid, &error);
  ASSERT_TRUE(held) << error;
  EXPECT_EQ(held->pid(), app.pid());
  const struct ucred peer = {app.pid(), kApp, kApp};
  EXPECT_TRUE(oxd_core_request_allowed(peer, *held));
  ScratchArchive archive;
  EXPECT_EQ(i_oxu_process_coredump64(*held, archive.path(), "pw"), "");
  EXPECT_EQ(access(archive.path().c_str(), F_OK), 0);
}

AppProcess* g_runs_set_uid = nullptr;

void RunSetUidProgram(pid_t) {
  if (g_runs_set_uid != nullptr) {
    EXPECT_TRUE(g_runs_set_uid->RunProgram());
  }
}

// A target that passed the check runs a set-uid program just before its
// threads are seized: the check is made again once they are stopped, and
// no core of the set-uid process is written.
TEST(CoreRequestPeer, ASetUidProgramRunBeforeTheStopIsNotDumped) {
  SetUidProgram setuid_sleep;
  ASSERT_NE(setuid_sleep.path(), nullptr);
  AppProcess app(setuid_sleep.path());
  ASSERT_TRUE(app.ready());
  std::string error;
  std::optional<ProcessHandle> held = ProcessHandle::Open(app.pid(), &error);
  ASSERT_TRUE(held) << error;
  const struct ucred peer = {4000, kApp, kApp};
  ASSERT_TRUE(oxd_core_request_allowed(peer, *held));
  ScratchArchive archive;
  g_runs_set_uid = &app;
  oxd_set_core_seize_hook(RunSetUidProgram);
  error = i_oxu_process_coredump64(*held, archive.path(), "pw", [&](const ProcessHandle& now) {
    return oxd_core_request_allowed(peer, now);
  });
  oxd_set_core_seize_hook(nullptr);
  g_runs_set_uid = nullptr;
  EXPECT_NE(error, "");
  EXPECT_NE(access(archive.path().c_str(), F_OK), 0) << "a core of the set-uid process was written";
}

// Exit codes of the pid namespace's first process below.
enum ReuseStep {
  kReuseOk = 0,
  kReuseSetup = 10,
  kReuseFirstNotAllowed,
  kReuseNotReused,
  kReuseCheckPassed,
  kReuseDumped,
  kReuseSecondNotDumpable,
};

// In a pid namespace of its own: holds an app process that may be dumped,
// lets it die and gives its number to a root process, then asks for the
// check and the dump through what it held.
int ReusedPidScenario(const std::string& archive) {
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
    return kReuseSetup;
  }
  alarm(60);
  pid_t first = -1;
  std::string error;
  std::optional<ProcessHandle> held;
  const struct ucred app = {4000, kApp, kApp};
  {
    // Held while it is still the app's; gone when this scope ends.
    Target first_app({}, kApp);
    if (!first_app.ready()) return kReuseSetup;
    first = first_app.pid();
    held = ProcessHandle::Open(first, &error);
    if (!held || !oxd_core_request_allowed(app, *held)) return kReuseFirstNotAllowed;
  }
  // The next process of this namespace gets the number again.
  if (!android::base::WriteStringToFile(std::to_string(first - 1),
                                        "/proc/sys/kernel/ns_last_pid")) {
    return kReuseSetup;
  }
  pid_t second = fork();
  if (second == 0) {
    for (;;) pause();
  }
  int result = kReuseOk;
  if (second != first) {
    result = kReuseNotReused;
  } else if (oxd_core_request_allowed(app, *held)) {
    result = kReuseCheckPassed;
  } else if (i_oxu_process_coredump64(*held, archive, "pw").empty() ||
             access(archive.c_str(), F_OK) == 0) {
    result = kReuseDumped;
  } else if (std::optional<ProcessHandle> now = ProcessHandle::Open(second, &error);
             !now || i_oxu_process_coredump64(*now, archive, "pw") != "") {
    // The same request made afresh is of the root process, and dumps it.
    result = kReuseSecondNotDumpable;
  }
  kill(second, SIGKILL);
  waitpid(second, nullptr, 0);
  return result;
}

// A process held for a core request is the one checked and dumped: once it
// is gone, its number given to a root process neither passes the check nor
// is dumped.
TEST(CoreRequestPeer, AReusedPidIsNeverDumped) {
  char dir[] = "/tmp/oxu_reuse_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string archive = std::string(dir) + "/CURRENT.dbg";
  pid_t outer = fork();
  ASSERT_GE(outer, 0);
  if (outer == 0) {
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) _exit(kReuseSetup);
    pid_t init = fork();
    if (init == 0) _exit(ReusedPidScenario(archive));
    int status = 0;
    if (init < 0 || waitpid(init, &status, 0) != init || !WIFEXITED(status)) _exit(kReuseSetup);
    _exit(WEXITSTATUS(status));
  }
  int status = 0;
  ASSERT_EQ(waitpid(outer, &status, 0), outer);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kReuseOk)
      << "10 setup, 11 first not allowed, 12 not reused, 13 check passed, 14 dumped, "
         "15 the second not dumpable afresh";
  unlink(archive.c_str());
  rmdir(dir);
}

}  // namespace
