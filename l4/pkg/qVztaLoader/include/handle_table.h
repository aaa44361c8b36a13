// 32-bit handles for records that a peer names by number (the loader's
// client sessions and bridges, a TA's sessions): a handle never is 0, is not
// reused while its record lives, and says nothing about where the record
// lies.
#pragma once

#include <stdint.h>

#include <map>
#include <mutex>

namespace ZtaMgmt {

template <typename T>
class Handle_table {
 public:
  // A fresh handle for p; 0 when every handle is taken.
  uint32_t add(T *p) {
    std::lock_guard<std::mutex> hold(lock_);
    for (uint64_t tries = 0; tries <= UINT32_MAX; ++tries) {
      uint32_t h = next_++;
      if (h == 0 || items_.count(h)) continue;
      items_.emplace(h, p);
      return h;
    }
    return 0;
  }
  // The record of h, removed from the table; null when h is unknown.
  T *take(uint32_t h) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = items_.find(h);
    if (it == items_.end()) return nullptr;
    T *p = it->second;
    items_.erase(it);
    return p;
  }
  // Calls f(handle, record) for every entry under the table's lock; f
  // returns true to remove the entry (which it then owns).
  template <typename F>
  void remove_if(F f) {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = items_.begin(); it != items_.end();) {
      if (f(it->first, it->second))
        it = items_.erase(it);
      else
        ++it;
    }
  }
  // Calls f(record) for the record of h under the table's lock; false when
  // h is unknown.
  template <typename F>
  bool with(uint32_t h, F f) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = items_.find(h);
    if (it == items_.end()) return false;
    f(it->second);
    return true;
  }
  size_t size() {
    std::lock_guard<std::mutex> hold(lock_);
    return items_.size();
  }

 private:
  std::mutex lock_;
  std::map<uint32_t, T *> items_;
  uint32_t next_ = 1;
};

}  // namespace ZtaMgmt
