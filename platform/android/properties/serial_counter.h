// The store-wide change counter: a 4-byte file ".serial" in the store's
// root, mapped shared so that setters in any process can bump it atomically
// and waiters can sleep on it with a futex.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace qv_android {

class SerialCounter {
 public:
  // Maps root/.serial, creating the root and the file when create is set.
  // valid() is false when that fails.
  SerialCounter(const std::string& root, bool create);
  ~SerialCounter();
  SerialCounter(const SerialCounter&) = delete;
  SerialCounter& operator=(const SerialCounter&) = delete;

  bool valid() const { return word_ != nullptr; }
  uint32_t Load() const;
  // Adds one and wakes every waiter.
  void Bump();
  // Sleeps while the counter still holds seen, at most until deadline
  // (no limit when nullopt). Spurious returns are possible.
  void WaitWhile(uint32_t seen,
                 std::optional<std::chrono::steady_clock::time_point> deadline) const;

 private:
  uint32_t* word_ = nullptr;
};

}  // namespace qv_android
