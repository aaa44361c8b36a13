// What names one process for its life: its pid and when it started (clock
// ticks since boot, from /proc/<pid>/stat). A pid alone may be reused by
// another process once its own has ended; the pair is not, as the kernel
// hands a freed pid out again only after going round all the others, far
// later than the next tick (a pid namespace whose next pid its owner sets
// could reuse one within the tick; no app can make one).
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace android {
namespace hardware {

// When the process started; 0 when that cannot be read (it is gone).
uint64_t ProcessStartTime(pid_t pid);
// This process's (read once per process: a forked child reads its own).
uint64_t OwnStartTime();

}  // namespace hardware
}  // namespace android
