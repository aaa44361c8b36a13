// What peers may hold of a serving process (see peer_bounds.h).
#define LOG_TAG "hwbinder"

#include "peer_bounds.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include <log/log.h>

namespace android {
namespace hardware {

PeerBounds::Budget PeerBounds::budget() {
  // Read each time: a process may change its limit after it starts serving.
  rlimit limit = {};
  size_t descriptors = 1024;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    descriptors = static_cast<size_t>(limit.rlim_cur);
  }
  descriptors = std::min<size_t>(descriptors, 1 << 20);
  Budget b;
  b.shared = descriptors / 2;
  b.reserve = descriptors / 8;
  // Together with kUnsettledPerUser, under two fifths of the shared part
  // (at the smallest limits the floors, one process's own bounds, win).
  b.connections = std::max(descriptors / 8, kMaxConnectionsPerProcess + kMaxWatchesPerProcess);
  b.watches = std::max(descriptors / 16, kMaxWatchesPerProcess);
  return b;
}

bool PeerBounds::self(const Peer& peer) const { return peer.pid == getpid(); }

void PeerBounds::forget(const Peer& peer) {
  auto process = mProcesses.find(peer.pid);
  if (process != mProcesses.end() && process->second.connections == 0 &&
      process->second.watches == 0) {
    mProcesses.erase(process);
  }
  auto user = mUsers.find(peer.uid);
  if (user != mUsers.end()) {
    const UserUse& u = user->second;
    if (u.held == 0 && u.watches == 0 && u.unsettled == 0 && u.reserved == 0 &&
        u.arrivingBytes == 0 && u.arrivingFds == 0 && u.queuedBytes == 0 && u.queuedFds == 0) {
      mUsers.erase(user);
    }
  }
}

PeerBounds::Admitted PeerBounds::admitConnection(const Peer& peer, FirstMessage first) {
  if (self(peer)) return Admitted::kShared;
  ProcessUse& process = mProcesses[peer.pid];
  UserUse& user = mUsers[peer.uid];
  const Budget b = budget();
  Admitted admitted = Admitted::kRefused;
  const bool processFull = process.connections >= kMaxConnectionsPerProcess;
  // It holds nothing but what the reserve gave it.
  const bool reserve = process.connections + process.watches ==
                           process.reserved + process.onWatchShare &&
                       process.reserved < kReservedPerProcess && mReserved < b.reserve &&
                       user.reserved < b.reserve / 2;
  if (first == FirstMessage::kWatch) {
    // A watch, on the user's share of them (bounded as watches, not as
    // connections: an app's calls never leave a process without its link).
    if (process.watches + process.announced < kMaxWatchesPerProcess &&
        user.watches < b.watches && mShared < b.shared) {
      admitted = Admitted::kAnnounced;
      ++process.announced;
      ++process.onWatchShare;
      ++user.watches;
      ++mShared;
    }
  } else if (!processFull && user.held < b.connections && mShared < b.shared) {
    admitted = Admitted::kShared;
    ++user.held;
    ++mShared;
  } else if (!reserve && mShared < b.shared && first == FirstMessage::kNotYet &&
             process.unsettled < kUnsettledPerProcess && user.unsettled < kUnsettledPerUser) {
    // Past the user's share, or the process's own bound, only a watch may
    // come in: its first message will say whether it is one. (A process
    // whose calls hold all it may open still links to a death: its watch
    // need not have arrived whole by the time it is let in.)
    admitted = Admitted::kUnsettled;
    ++process.unsettled;
    ++user.unsettled;
    ++mShared;
  }
  if (admitted == Admitted::kRefused && reserve) {
    admitted = Admitted::kReserved;
    ++process.reserved;
    ++user.reserved;
    ++mReserved;
  }
  if (admitted == Admitted::kRefused) {
    if (processFull && first != FirstMessage::kWatch) {
      ALOGE("refusing a connection: process %d has %zu open", peer.pid, process.connections);
    } else {
      ALOGE("refusing a connection of process %d: user %u holds %zu, %zu watches and %zu "
            "unsettled, all peers %zu", peer.pid, peer.uid, user.held, user.watches,
            user.unsettled, mShared);
    }
    forget(peer);
  } else {
    ++process.connections;
  }
  return admitted;
}

bool PeerBounds::becomeWatch(const Peer& peer, Admitted* admitted) {
  if (self(peer)) return true;
  ProcessUse& process = mProcesses[peer.pid];
  UserUse& user = mUsers[peer.uid];
  if (*admitted == Admitted::kAnnounced) {
    // Counted as a watch when it was let in.
    --process.announced;
  } else if (process.watches + process.announced >= kMaxWatchesPerProcess) {
    ALOGE("refusing a death watch: process %d has %zu", peer.pid, process.watches);
    return false;
  } else if (*admitted == Admitted::kShared || *admitted == Admitted::kUnsettled) {
    // Off the user's share of connections, which it leaves to the user's
    // calls (one the reserve let in stays there).
    if (user.watches >= budget().watches) {
      ALOGE("refusing a death watch: user %u has %zu", peer.uid, user.watches);
      return false;
    }
    if (*admitted == Admitted::kShared) {
      --user.held;
    } else {
      --process.unsettled;
      --user.unsettled;
    }
    ++user.watches;
    ++process.onWatchShare;
  }
  if (*admitted != Admitted::kReserved) *admitted = Admitted::kWatchShare;
  --process.connections;
  ++process.watches;
  return true;
}

void PeerBounds::closeConnection(const Peer& peer, bool watch, Admitted admitted) {
  if (self(peer)) return;
  ProcessUse& process = mProcesses[peer.pid];
  UserUse& user = mUsers[peer.uid];
  (watch ? process.watches : process.connections)--;
  switch (admitted) {
    case Admitted::kReserved:
      --process.reserved;
      --user.reserved;
      --mReserved;
      break;
    case Admitted::kAnnounced:
      --process.announced;
      --process.onWatchShare;
      --user.watches;
      --mShared;
      break;
    case Admitted::kWatchShare:
      --process.onWatchShare;
      --user.watches;
      --mShared;
      break;
    case Admitted::kUnsettled:
      --process.unsettled;
      --user.unsettled;
      --mShared;
      break;
    case Admitted::kShared:
    case Admitted::kRefused:
      --user.held;
      --mShared;
      break;
  }
  forget(peer);
}

bool PeerBounds::addArrivingFds(const Peer& peer, size_t fds) {
  if (self(peer) || fds == 0) return true;
  UserUse& user = mUsers[peer.uid];
  user.arrivingFds += fds;
  mShared += fds;
  if (user.arrivingFds > kMaxHeldFdsPerUser || mShared > budget().shared) {
    ALOGE("process %d (user %u) would hold more descriptors here than it may; closing its "
          "connection", peer.pid, peer.uid);
    return false;
  }
  return true;
}

bool PeerBounds::addArrivingBytes(const Peer& peer, size_t bytes) {
  if (self(peer)) return true;
  UserUse& user = mUsers[peer.uid];
  if (user.arrivingBytes + bytes > kMaxHeldBytesPerUser) {
    ALOGE("process %d (user %u) would hold more than %zu bytes here; closing its connection",
          peer.pid, peer.uid, kMaxHeldBytesPerUser);
    return false;
  }
  user.arrivingBytes += bytes;
  return true;
}

void PeerBounds::releaseArriving(const Peer& peer, size_t bytes, size_t fds) {
  if (self(peer) || (bytes == 0 && fds == 0)) return;
  UserUse& user = mUsers[peer.uid];
  user.arrivingBytes -= bytes;
  user.arrivingFds -= fds;
  mShared -= fds;
  forget(peer);
}

bool PeerBounds::addQueued(const Peer& peer, size_t bytes, size_t fds) {
  if (self(peer)) return true;
  UserUse& user = mUsers[peer.uid];
  if (user.queuedBytes + bytes > kMaxHeldBytesPerUser ||
      user.queuedFds + fds > kMaxHeldFdsPerUser || mShared + fds > budget().shared) {
    ALOGE("one-way calls of process %d (user %u): %zu bytes and %zu descriptors waiting",
          peer.pid, peer.uid, user.queuedBytes, user.queuedFds);
    forget(peer);
    return false;
  }
  user.queuedBytes += bytes;
  user.queuedFds += fds;
  mShared += fds;
  return true;
}

void PeerBounds::releaseQueued(const Peer& peer, size_t bytes, size_t fds) {
  if (self(peer)) return;
  UserUse& user = mUsers[peer.uid];
  user.queuedBytes -= bytes;
  user.queuedFds -= fds;
  mShared -= fds;
  forget(peer);
}

}  // namespace hardware
}  // namespace android
