// Plays the kernel and the exception driver for one crash, inside the device
// sandbox: holds PROGRAM at its fatal signal, leaves its registers and
// signal record where the driver stand-in answers them, writes the daemon's
// tombstone of it and prints the tombstone's path.
//   OXD_NODE_ROOT=DIR oxu_tombstone_probe PROGRAM
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <android-base/file.h>

#include "held_crash.h"
#include "report_record.h"
#include "thread_regs.h"
#include "tombstone.h"
#include "tombstone_signal.h"

namespace {

bool Answer(const std::string& root, unsigned long request, int tid, const void* record,
            size_t size) {
  std::string folder = root + "/dev/oxd0.answers";
  for (const std::string& dir : {root, root + "/dev", folder}) mkdir(dir.c_str(), 0755);
  char name[64];
  snprintf(name, sizeof(name), "/0x%lx.%d", request, tid);
  return android::base::WriteStringToFile(
      std::string(static_cast<const char*>(record), size), folder + name);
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
  uint8_t regs_record[296] = {};
  memcpy(regs_record, &pid, sizeof(int32_t));
  static_assert(sizeof(user_regs_struct) <= kUserRegsBytes, "registers fit the driver block");
  memcpy(regs_record + 8, &crash.regs(), sizeof(user_regs_struct));
  oxu_siginfo info = {pid, crash.info().si_signo, 0, crash.info().si_code,
                      reinterpret_cast<uint64_t>(crash.info().si_addr)};
  if (!Answer(root, kRegsRequests[0].code, pid, regs_record, sizeof(regs_record)) ||
      !Answer(root, kOxuGetSiginfo, pid, &info, sizeof(info))) {
    return 1;
  }
  mkdir(kTombstoneFolder, 0771);
  auto record = std::make_unique<oxd_report_record>();
  record->pid = pid;
  record->tid = pid;
  snprintf(record->exp_type, sizeof(record->exp_type), "SIG%s", sigabbrev_np(info.signo));
  if (oxu_engrave_tombstone(record.get()) != 1) return 1;
  printf("%s\n", record->detail);
  return 0;
}
