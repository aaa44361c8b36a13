// What one peer may hold of the serving threads (see thread_shares.h).
#include "thread_shares.h"

#include <unistd.h>

namespace android {
namespace hardware {

namespace {

// Counts, per process and per user, the messages in service and the threads lent, and decides from
// both whether a peer's next message may be taken. Each start or lend is meant to be paired with
// its end for the same peer, which moves both maps together. This process's own pid bypasses the
// counting and the limit.
template <typename Key, typename Use>
const Use* Find(const std::map<Key, Use>& uses, Key key) {
  auto it = uses.find(key);
  return it == uses.end() ? nullptr : &it->second;
}

// Holds lent threads and serves its share already.
template <typename Use>
bool Full(const Use* use, size_t share) {
  // With one thread lent, a process serving 7 messages may start an eighth but not a ninth; with
  // none lent, the share does not apply.
  return use != nullptr && use->lent > 0 && use->inService >= share;
}

}  // namespace

bool ThreadShares::self(const Peer& peer) const { return peer.pid == getpid(); }

bool ThreadShares::mayServe(const Peer& peer) const {
  if (self(peer)) return true;
  // Both must have room: two processes of one user serving 6 each reach the user share of 12,
  // though each is below 8.
  return !Full(Find(mProcesses, peer.pid), kPerProcess) &&
         !Full(Find(mUsers, peer.uid), kPerUser);
}

template <typename Key>
void ThreadShares::change(std::map<Key, Use>& uses, Key key, size_t Use::*field, bool more) {
  Use& use = uses[key];
  if (more) {
    ++(use.*field);
  } else if (use.*field > 0) {
    --(use.*field);
  }
  // Entries with nothing held are removed, so peers that come and go do not grow the maps.
  if (use.inService == 0 && use.lent == 0) uses.erase(key);
}

void ThreadShares::count(const Peer& peer, size_t Use::*field, bool more) {
  if (self(peer)) return;
  change(mProcesses, peer.pid, field, more);
  change(mUsers, peer.uid, field, more);
}

void ThreadShares::startService(const Peer& peer) { count(peer, &Use::inService, true); }
void ThreadShares::endService(const Peer& peer) { count(peer, &Use::inService, false); }
void ThreadShares::lend(const Peer& peer) { count(peer, &Use::lent, true); }
void ThreadShares::endLending(const Peer& peer) { count(peer, &Use::lent, false); }

}  // namespace hardware
}  // namespace android
