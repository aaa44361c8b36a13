// References peers hold on this process's objects, counted per holding
// process. The holder of a reference is the process a parcel carrying it
// was sent to; a release is believed only up to what its sender holds
// (the sender is the kernel's peer of the connection it came on), so no
// peer can let go of an object that others still hold.
#include <unistd.h>

#include <hwbinder/Parcel.h>

#include "transport_state.h"

namespace android {
namespace hardware {

void CreditReferences(const Parcel& parcel, pid_t holder) {
  // A parcel sent to this same process reaches the objects themselves, not
  // proxies, so nothing will come back for it.
  if (holder <= 0 || holder == getpid()) return;
  if (!parcel.publishedObjects().empty()) {
    TransportState& state = Transport();
    std::lock_guard<std::mutex> lock(state.lock);
    for (uint64_t object : parcel.publishedObjects()) {
      if (state.objects.count(object) != 0) ++state.references[object][holder];
    }
  }
  for (const sp<IBinder>& proxy : parcel.forwardedProxies()) {
    proxy->remoteBinder()->acquireForForwarding(holder);
  }
}

bool AcquireRemote(uint64_t object, pid_t holder) {
  TransportState& state = Transport();
  std::lock_guard<std::mutex> lock(state.lock);
  if (state.objects.count(object) == 0) return false;
  if (object != 0 && holder > 0 && holder != getpid()) ++state.references[object][holder];
  return true;
}

sp<BHwBinder> ReleaseRemote(uint64_t object, uint64_t count, pid_t holder) {
  TransportState& state = Transport();
  std::lock_guard<std::mutex> lock(state.lock);
  auto refs = state.references.find(object);
  if (refs == state.references.end()) return nullptr;
  auto held = refs->second.find(holder);
  if (held == refs->second.end()) return nullptr;
  if (held->second > count) {
    held->second -= count;
    return nullptr;
  }
  refs->second.erase(held);
  if (!refs->second.empty()) return nullptr;
  state.references.erase(refs);
  auto served = state.objects.find(object);
  if (served == state.objects.end()) return nullptr;
  sp<BHwBinder> released = std::move(served->second);
  state.objects.erase(served);
  state.ids.erase(released.get());
  return released;
}

}  // namespace hardware
}  // namespace android
