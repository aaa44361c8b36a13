// References peers hold on this process's objects, counted per holding
// process. The holder of a reference is the process a parcel carrying it
// was sent to, or the process that asked for one (a forwarded copy); a
// request is counted only for its sender, and a release believed only up
// to what its sender holds (the sender is the kernel's peer of the
// connection it came on), so no peer can count references for others or
// let go of an object that others still hold.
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
    proxy->remoteBinder()->acquireForForwarding();
  }
}

namespace {

// A receiver claims the copy `from` has in transit; one not there yet is
// remembered, so that the forwarder's word that follows keeps nothing.
void DropTransitLocked(TransportState& state, uint64_t object, pid_t from) {
  auto transit = state.inTransit.find(object);
  auto copies = transit == state.inTransit.end() ? decltype(transit->second.end())()
                                                   : transit->second.find(from);
  if (transit == state.inTransit.end() || copies == transit->second.end()) {
    std::map<pid_t, uint64_t>& early = state.claimedEarly[object];
    uint64_t claims = 0;
    for (const auto& [pid, count] : early) claims += count;
    if (claims < kMaxEarlyClaims) ++early[from];
    return;
  }
  if (--copies->second == 0) transit->second.erase(copies);
  if (transit->second.empty()) state.inTransit.erase(transit);
}

// The forwarder's word for a copy in transit: kept, unless its receiver
// already claimed it.
void KeepInTransitLocked(TransportState& state, uint64_t object, pid_t from) {
  auto early = state.claimedEarly.find(object);
  if (early != state.claimedEarly.end()) {
    auto claim = early->second.find(from);
    if (claim != early->second.end()) {
      if (--claim->second == 0) early->second.erase(claim);
      if (early->second.empty()) state.claimedEarly.erase(early);
      return;
    }
  }
  ++state.inTransit[object][from];
}

// Takes object out of the served objects (nothing refers to it any more) and
// returns it, for the caller to drop outside the lock; null when not served.
sp<BHwBinder> UnpublishLocked(TransportState& state, uint64_t object) {
  auto served = state.objects.find(object);
  if (served == state.objects.end()) return nullptr;
  sp<BHwBinder> released = std::move(served->second);
  state.objects.erase(served);
  state.ids.erase(released.get());
  state.claimedEarly.erase(object);
  return released;
}

}  // namespace

sp<BHwBinder> ForwardedHomeArrived(uint64_t object, pid_t from) {
  TransportState& state = Transport();
  std::lock_guard<std::mutex> lock(state.lock);
  if (state.objects.count(object) == 0) return nullptr;
  auto transit = state.inTransit.find(object);
  const bool held = transit != state.inTransit.end() && transit->second.count(from) != 0;
  DropTransitLocked(state, object, from);
  if (!held) return nullptr;
  // That copy may have been all that kept it.
  if (state.inTransit.count(object) != 0 || state.references.count(object) != 0) return nullptr;
  return UnpublishLocked(state, object);
}

bool AcquireRemote(uint64_t object, pid_t sender, pid_t from) {
  TransportState& state = Transport();
  std::lock_guard<std::mutex> lock(state.lock);
  if (state.objects.count(object) == 0) return false;
  if (object == 0 || sender <= 0 || sender == getpid()) return true;
  if (from == 0) {
    KeepInTransitLocked(state, object, sender);
    return true;
  }
  ++state.references[object][sender];
  DropTransitLocked(state, object, from);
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
  if (state.inTransit.count(object) != 0) return nullptr;
  return UnpublishLocked(state, object);
}

}  // namespace hardware
}  // namespace android
