/*
 * Runs helper programs as child processes and learns over a pipe when they are ready to be used.
 * The start forks, hands the child the pipe's write end as descriptor 3 and blocks on the read
 * end; a child that ends early or says something else is killed and reaped, so the caller gets
 * either a ready process or -1. The service manager wrapper builds on this and publishes its
 * socket name in the environment before the fork. Thread and descriptor counts come from listing
 * /proc, where a directory that cannot be opened counts as 0.
 */
#include "hidl_test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include <android-base/unique_fd.h>

namespace qv_hidl_test {

namespace {

std::string UniqueName(const char* what) {
  static std::atomic<int> counter{0};
  return std::string("qvhidl-") + what + "-" + std::to_string(getpid()) + "-" +
         std::to_string(counter++);
}

}  // namespace

pid_t StartReadyProgram(std::vector<std::string> argv, const std::function<bool()>& beforeExec) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  android::base::unique_fd read_end(fds[0]);
  android::base::unique_fd write_end(fds[1]);
  argv.push_back("--ready-fd");
  argv.push_back("3");
  // These pointers lead into the strings of argv, so they are taken after the last push_back,
  // which could move the strings, and before the fork, so that the child allocates nothing.
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    dup2(write_end.get(), 3);  // dup2 clears close-on-exec
    if (beforeExec && !beforeExec()) _exit(126);
    execv(args[0], args.data());
    _exit(127);
  }
  // While the parent kept its own write end open, a child that died silently would never end the
  // read below.
  write_end.reset();
  // The read ends with the line or with the program's end (no writer left).
  char text[16] = {};
  ssize_t got;
  while ((got = read(read_end.get(), text, sizeof(text) - 1)) < 0 && errno == EINTR) {
  }
  // The array starts zeroed and the read leaves its last byte alone, so strcmp meets a NUL
  // whatever was sent.
  if (got <= 0 || strcmp(text, "ready\n") != 0) {
    KillAndWait(pid);
    return -1;
  }
  return pid;
}

void KillAndWait(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

ServiceManagerProcess::ServiceManagerProcess(const std::string& program,
                                             const std::function<bool()>& beforeExec) {
  setenv("QV_HWSERVICEMANAGER", UniqueName("sm").c_str(), 1);
  mPid = StartReadyProgram({program}, beforeExec);
}

ServiceManagerProcess::~ServiceManagerProcess() { KillAndWait(mPid); }

std::string UnusedEndpointName() { return UniqueName("nobody"); }

namespace {

// The entries of a /proc directory (threads, descriptors).
size_t EntriesOf(const std::string& path) {
  size_t count = 0;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

}  // namespace

size_t ThreadCount() { return EntriesOf("/proc/self/task"); }

size_t ThreadsOf(pid_t pid) { return EntriesOf("/proc/" + std::to_string(pid) + "/task"); }

size_t OpenDescriptors(pid_t pid) { return EntriesOf("/proc/" + std::to_string(pid) + "/fd"); }

}  // namespace qv_hidl_test
