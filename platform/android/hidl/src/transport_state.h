// The transport state of this process: its endpoint, the objects it serves
// and the references peers hold on them, the proxies it holds and the idle
// connections to each peer. A forked child starts with fresh state (its
// parent's threads and endpoint are not its own).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <android-base/unique_fd.h>
#include <hwbinder/Binder.h>
#include <hwbinder/BpHwBinder.h>

namespace android {
namespace hardware {

class Parcel;
class ServingPool;

using TransportClock = std::chrono::steady_clock;

// Busy serving threads when the process sets no maximum.
constexpr size_t kDefaultMaxThreads = 4;
// A served connection that carried nothing for this long is closed; a
// client reuses an idle connection for half of it, so it never sends on one
// its peer is about to close.
constexpr std::chrono::milliseconds kDefaultIdleTimeout = std::chrono::seconds(30);

// Connections this process keeps open to one endpoint (in calls or idle):
// as many as a serving process lets one process hold, so that an honest
// process is not refused for its number of calls; a call past them waits
// for one of them.
constexpr size_t kMaxConnectionsPerEndpoint = 32;

// Receivers' claims on copies in transit the owner has not heard of yet,
// kept per object; past them a late copy stays in transit.
constexpr uint64_t kMaxEarlyClaims = 64;

// How long a process that reads a forwarded reference waits for the owner
// to count it. The owner's polling thread answers at once however busy its
// workers are; past this the owner is stopped or starved, and the
// reference is taken as counted (what goes back is never more than the
// owner holds for this process, so nothing is lost if it was not).
constexpr std::chrono::seconds kAcquireAnswerBound(2);
// How long a death link waits for its connection and the answer to it.
constexpr std::chrono::seconds kWatchAnswerBound(5);

struct IdleConnection {
  base::unique_fd fd;
  TransportClock::time_point since;
};

struct EndpointRecord {
  // Proxies of objects served there.
  size_t proxies = 0;
  // Connections open there, idle ones included.
  size_t open = 0;
  std::vector<IdleConnection> idle;
  // Its process is gone: every call there fails with DEAD_OBJECT.
  bool dead = false;
};

struct TransportState {
  std::mutex lock;
  std::string endpoint;
  bool listening = false;
  ServingPool* pool = nullptr;
  size_t maxThreads = kDefaultMaxThreads;
  std::chrono::milliseconds idleTimeout = kDefaultIdleTimeout;
  std::map<uint64_t, sp<BHwBinder>> objects;
  std::map<const BHwBinder*, uint64_t> ids;
  // References each peer process holds on each served object (the context
  // object, id 0, is not counted: it lives as long as the process). An
  // object no process holds any more is let go.
  std::map<uint64_t, std::map<pid_t, uint64_t>> references;
  // Copies each process forwarded and its receivers have not yet asked
  // for; they keep the object too.
  std::map<uint64_t, std::map<pid_t, uint64_t>> inTransit;
  // Copies in transit whose receivers asked for them before the forwarding
  // process's word arrived (it does not wait for the owner, so its word
  // and the receiver's may come in either order): that word then keeps
  // nothing. At most kMaxEarlyClaims per object.
  std::map<uint64_t, std::map<pid_t, uint64_t>> claimedEarly;
  std::map<std::pair<std::string, uint64_t>, wp<BpHwBinder>> proxies;
  // What this process keeps of each endpoint it calls: only while a proxy
  // of an object there lives or a connection there is open, so that peers
  // that come and go leave nothing behind (endpoint_connections.cc).
  std::map<std::string, EndpointRecord> endpoints;
  // A connection given back or closed wakes the calls that wait for one.
  std::condition_variable connectionFree;
};

TransportState& Transport();

// Before a parcel goes to the process `holder`: counts a reference of that
// process on every object of ours the parcel carries, and asks the owner of
// every proxy it forwards to keep a copy in transit.
void CreditReferences(const Parcel& parcel, pid_t holder);

// The owner's side of the reference messages; `sender` is the kernel's peer
// of the connection. AcquireRemote with `from` 0 keeps a copy in transit
// for the sender; otherwise it counts one for the sender and lets go of a
// copy `from` has in transit, if any. ReleaseRemote takes back at most what
// `holder` holds, and hands back the object it let go, so that the caller
// drops it outside the lock.
bool AcquireRemote(uint64_t object, pid_t sender, pid_t from);
// A copy of our own object that process `from` forwarded came back here:
// its copy in transit is let go, and the object with it (handed back, to
// be dropped outside the lock) when no process holds it any more.
sp<BHwBinder> ForwardedHomeArrived(uint64_t object, pid_t from);
sp<BHwBinder> ReleaseRemote(uint64_t object, uint64_t count, pid_t holder);

}  // namespace hardware
}  // namespace android
