// Plays the kernel and the exception driver for one crash of PROGRAM, as the
// core forwarder's road sees it: the victim is held at its fatal signal, and
// the driver stand-in answers its registers, signal record and thread
// snapshot (registers, stack from sp, map text) for the daemon. Prints
// "<pid> <signal>" once all is in place and holds the victim until its
// standard input ends.
//   OXD_NODE_ROOT=DIR oxu_held_victim PROGRAM
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <android-base/file.h>
#include <android-base/unique_fd.h>

#include "held_crash.h"
#include "offline_unwind.h"
#include "thread_regs.h"
#include "tombstone_signal.h"

namespace {

bool Answer(const std::string& root, const std::string& name, const std::string& bytes) {
  std::string folder = root + "/dev/oxd0.answers";
  for (const std::string& dir : {root, root + "/dev", folder}) mkdir(dir.c_str(), 0755);
  return android::base::WriteStringToFile(bytes, folder + "/" + name);
}

std::string Name(unsigned long request, int tid, const char* part = "") {
  char name[64];
  snprintf(name, sizeof(name), "0x%lx.%d%s", request, tid, part);
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  const char* root = getenv("OXD_NODE_ROOT");
  if (argc != 2 || root == nullptr) {
    fprintf(stderr, "usage: OXD_NODE_ROOT=DIR %s PROGRAM\n", argv[0]);
    return 2;
  }
  oxu_test::HeldCrash crash(argv[1]);
  if (!crash.ok()) return 1;
  const pid_t pid = crash.pid();
  std::string regs(reinterpret_cast<const char*>(&crash.regs()), sizeof(user_regs_struct));
  std::string record(8, '\0');
  memcpy(record.data(), &pid, sizeof(int32_t));
  record += regs;
  record.resize(kRegsRequests[0].size, '\0');
  oxu_siginfo info = {pid, crash.info().si_signo, 0, crash.info().si_code,
                      reinterpret_cast<uint64_t>(crash.info().si_addr)};
  std::string maps, stack(kSnapshotStackBytes, '\0');
  const std::string proc = "/proc/" + std::to_string(pid);
  android::base::unique_fd mem(open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC));
  ssize_t got = mem < 0 ? -1 : pread64(mem.get(), stack.data(), stack.size(), crash.regs().rsp);
  if (got <= 0 || !android::base::ReadFileToString(proc + "/maps", &maps)) return 1;
  stack.resize(static_cast<size_t>(got));
  if (!Answer(root, Name(kRegsRequests[0].code, pid), record) ||
      !Answer(root, Name(kOxuGetSiginfo, pid),
              std::string(reinterpret_cast<const char*>(&info), sizeof(info))) ||
      !Answer(root, Name(kGetThreadRms, pid, ".regs"), regs) ||
      !Answer(root, Name(kGetThreadRms, pid, ".stack"), stack) ||
      !Answer(root, Name(kGetThreadRms, pid, ".maps"), maps)) {
    return 1;
  }
  printf("%d %d\n", pid, info.signo);
  fflush(stdout);
  char byte;
  while (read(0, &byte, 1) > 0) {
  }
  return 0;
}
