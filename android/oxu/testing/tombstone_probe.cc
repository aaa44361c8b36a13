// Plays the kernel and the exception driver for one crash, inside the device
// sandbox: starts PROGRAM under ptrace, holds it at its fatal signal, leaves
// its registers and signal record where the driver stand-in answers them,
// writes the daemon's tombstone of it and prints the tombstone's path.
//   oxu_tombstone_probe PROGRAM
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <android-base/file.h>

#include "report_record.h"
#include "thread_regs.h"
#include "tombstone.h"
#include "tombstone_signal.h"

namespace {

bool Answer(unsigned long request, int tid, const void* record, size_t size) {
  std::string folder = std::string(getenv("OXD_NODE_ROOT")) + "/dev/oxd0.answers";
  mkdir((std::string(getenv("OXD_NODE_ROOT"))).c_str(), 0755);
  mkdir((std::string(getenv("OXD_NODE_ROOT")) + "/dev").c_str(), 0755);
  mkdir(folder.c_str(), 0755);
  char name[64];
  snprintf(name, sizeof(name), "/0x%lx.%d", request, tid);
  return android::base::WriteStringToFile(
      std::string(static_cast<const char*>(record), size), folder + name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || getenv("OXD_NODE_ROOT") == nullptr) {
    fprintf(stderr, "usage: OXD_NODE_ROOT=DIR %s PROGRAM\n", argv[0]);
    return 2;
  }
  pid_t child = fork();
  if (child == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execl(argv[1], argv[1], nullptr);
    _exit(127);
  }
  int status;
  if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return 1;  // exec stop
  ptrace(PTRACE_CONT, child, nullptr, nullptr);
  if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return 1;
  int signo = WSTOPSIG(status);

  struct user_regs_struct regs = {};
  siginfo_t si = {};
  if (ptrace(PTRACE_GETREGS, child, nullptr, &regs) != 0 ||
      ptrace(PTRACE_GETSIGINFO, child, nullptr, &si) != 0) {
    perror("ptrace");
    return 1;
  }
  uint8_t regs_record[296] = {};
  memcpy(regs_record, &child, sizeof(int32_t));
  static_assert(sizeof(regs) <= kUserRegsBytes, "registers fit the driver block");
  memcpy(regs_record + 8, &regs, sizeof(regs));
  oxu_siginfo info = {child, si.si_signo, 0, si.si_code,
                      reinterpret_cast<uint64_t>(si.si_addr)};
  if (!Answer(kRegsRequests[0].code, child, regs_record, sizeof(regs_record)) ||
      !Answer(kOxuGetSiginfo, child, &info, sizeof(info))) {
    return 1;
  }

  mkdir(kTombstoneFolder, 0771);
  auto record = std::make_unique<oxd_report_record>();
  record->pid = child;
  record->tid = child;
  snprintf(record->exp_type, sizeof(record->exp_type), "%s", strsignal(signo));
  snprintf(record->exp_type, sizeof(record->exp_type), "SIG%s", sigabbrev_np(signo));
  int written = oxu_engrave_tombstone(record.get());
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  if (written != 1) return 1;
  printf("%s\n", record->detail);
  return 0;
}
