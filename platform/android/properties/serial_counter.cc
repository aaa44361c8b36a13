/*
 * Keeps one 32-bit number in a shared file mapping and uses it as a futex word. A waiter loads the
 * value, checks its own condition, then hands that same value to the wait, so a bump in between is
 * not missed. Without a mapping, loading gives 0 and the other calls return at once.
 */
#include "serial_counter.h"

#include <android-base/unique_fd.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace qv_android {

SerialCounter::SerialCounter(const std::string& root, bool create) {
  if (create && mkdir(root.c_str(), 0755) != 0 && errno != EEXIST) return;
  const std::string path = root + "/.serial";
  android::base::unique_fd fd(
      open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0644));
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  // Growing to 4 bytes is idempotent, so concurrent creators cannot clash.
  if (st.st_size < static_cast<off_t>(sizeof(uint32_t)) &&
      ftruncate(fd, sizeof(uint32_t)) != 0) {
    return;
  }
  // The mapping outlives the descriptor, which is closed when the constructor returns.
  void* map = mmap(nullptr, sizeof(uint32_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map != MAP_FAILED) word_ = static_cast<uint32_t*>(map);
}

SerialCounter::~SerialCounter() {
  if (word_ != nullptr) munmap(word_, sizeof(uint32_t));
}

uint32_t SerialCounter::Load() const {
  return word_ == nullptr ? 0 : __atomic_load_n(word_, __ATOMIC_ACQUIRE);
}

void SerialCounter::Bump() {
  if (word_ == nullptr) return;
  __atomic_add_fetch(word_, 1, __ATOMIC_ACQ_REL);
  // A shared (not private) futex: waiters are in other processes.
  syscall(SYS_futex, word_, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
}

void SerialCounter::WaitWhile(uint32_t seen,
                           std::optional<std::chrono::steady_clock::time_point> deadline) const {
  if (word_ == nullptr) return;
  struct timespec rel;
  struct timespec* timeout = nullptr;
  if (deadline) {
    auto left = *deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    // With 1.5 s left, ns is 1500000000, giving tv_sec 1 and tv_nsec 500000000.
    rel.tv_sec = ns / 1000000000;
    rel.tv_nsec = ns % 1000000000;
    timeout = &rel;
  }
  // The kernel sleeps only if the word still equals seen, so a Bump made since the caller's Load
  // ends the wait immediately.
  syscall(SYS_futex, word_, FUTEX_WAIT, seen, timeout, nullptr, 0);
}

}  // namespace qv_android
