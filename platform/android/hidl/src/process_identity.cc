// What names one process for its life (see process_identity.h).
#include "process_identity.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include <android-base/file.h>

namespace android {
namespace hardware {

uint64_t ProcessStartTime(pid_t pid) {
  std::string stat;
  if (pid <= 0 || !base::ReadFileToString("/proc/" + std::to_string(pid) + "/stat", &stat)) {
    return 0;
  }
  // The name (field 2) is in parentheses and may hold any character: the
  // fields are counted from the last ')'. The state is field 3, the start
  // time field 22.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  const char* p = stat.c_str() + close + 1;
  for (int field = 3; field < 22; ++field) {
    while (*p == ' ') ++p;
    while (*p != ' ' && *p != '\0') ++p;
  }
  while (*p == ' ') ++p;
  char* end = nullptr;
  const unsigned long long start = strtoull(p, &end, 10);
  return end == p ? 0 : start;
}

uint64_t OwnStartTime() {
  // Keyed by pid, so a forked child does not take its parent's.
  static std::atomic<pid_t> readFor{0};
  static std::atomic<uint64_t> start{0};
  const pid_t self = getpid();
  if (readFor.load() != self) {
    start.store(ProcessStartTime(self));
    readFor.store(self);
  }
  return start.load();
}

}  // namespace hardware
}  // namespace android
