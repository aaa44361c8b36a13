/*
 * Finds the register and note layout for a machine number, for the build, or for a running process
 * by reading the start of its executable.
 */
#include "core_arch.h"

#include <fcntl.h>
#include <unistd.h>

#include <initializer_list>
#include <string>

const oxd_core_arch* oxd_core_arch_of(uint16_t machine) {
  for (const oxd_core_arch* arch : {&kCoreArchArm64, &kCoreArchX86_64}) {
    if (arch->machine == machine) return arch;
  }
  return nullptr;
}

const oxd_core_arch& oxd_native_arch() {
#if defined(__x86_64__)
  return kCoreArchX86_64;
#else
  return kCoreArchArm64;
#endif
}

const oxd_core_arch& oxd_process_arch(int pid) {
  std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  int fd = open(exe.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return oxd_native_arch();
  unsigned char head[20] = {};
  ssize_t n = read(fd, head, sizeof(head));
  close(fd);
  // Byte 4 is the ELF class, 2 for 64-bit. Bytes 18 and 19 hold the machine, low byte first: 0xb7
  // 0x00 gives 183, arm64.
  if (n != sizeof(head) || head[4] != 2) return oxd_native_arch();
  const oxd_core_arch* arch = oxd_core_arch_of(static_cast<uint16_t>(head[18] | head[19] << 8));
  return arch != nullptr ? *arch : oxd_native_arch();
}
