// The normal world's file calls of both serving threads, each with the
// errno it left. The file client keeps one errno per task, which every
// call of either thread changes (an open even clears it), so a call and
// the reading of its errno are one step under one lock: a thread answers
// with the errno of its own call, never the other thread's.
#pragma once

#include <orlo_vfs.h>

#include <mutex>
#include <type_traits>

namespace sst {

template <typename T>
struct Nw_outcome {
  T value;
  int err;  // the normal world's errno when the call failed, else 0
};

inline std::mutex &nw_call_lock() {
  static std::mutex m;
  return m;
}

// Runs call; failed tells from its result whether it failed.
template <typename Call, typename Failed>
Nw_outcome<std::invoke_result_t<Call>> nw_call(Call call, Failed failed) {
  std::lock_guard<std::mutex> g(nw_call_lock());
  auto value = call();
  return {value, failed(value) ? ORLO_VFS_errno() : 0};
}

inline bool nw_negative(long long r) { return r < 0; }
inline bool nw_nonzero(long long r) { return r != 0; }

}  // namespace sst
