// The transport state of this process: its endpoint, the objects it serves,
// the proxies it holds and the idle connections to each peer. A forked
// child starts with fresh state (its parent's threads and endpoint are not
// its own).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <android-base/unique_fd.h>
#include <hwbinder/Binder.h>
#include <hwbinder/BpHwBinder.h>

namespace android {
namespace hardware {

struct TransportState {
  std::mutex lock;
  std::string endpoint;
  bool listening = false;
  base::unique_fd listener;
  size_t maxThreads = 1;
  std::map<uint64_t, sp<BHwBinder>> objects;
  std::map<const BHwBinder*, uint64_t> ids;
  std::map<std::pair<std::string, uint64_t>, wp<BpHwBinder>> proxies;
  std::map<std::string, std::vector<base::unique_fd>> idle;
  std::set<std::string> deadEndpoints;
};

TransportState& Transport();

}  // namespace hardware
}  // namespace android
