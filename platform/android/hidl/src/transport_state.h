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
  // References peers hold on each served object (the context object, id 0,
  // is not counted: it lives as long as the process). An object whose count
  // falls to 0 is let go.
  std::map<uint64_t, uint64_t> remoteRefs;
  std::map<std::pair<std::string, uint64_t>, wp<BpHwBinder>> proxies;
  std::map<std::string, std::vector<base::unique_fd>> idle;
  std::set<std::string> deadEndpoints;
};

TransportState& Transport();

// The owner's side of the reference messages. ReleaseRemote hands back the
// object it let go, so that the caller drops it outside the lock.
bool AcquireRemote(uint64_t object);
sp<BHwBinder> ReleaseRemote(uint64_t object, uint64_t count);

}  // namespace hardware
}  // namespace android
