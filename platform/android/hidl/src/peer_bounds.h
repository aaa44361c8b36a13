// What peers may hold of a serving process: connections, death watches,
// and the bytes and descriptors of their messages still arriving and of
// their one-way calls waiting. Bounded per process (the kernel's pid of
// the connection) and per user (its uid), so forked children do not
// multiply what one party holds, and all peers together keep to half the
// process's descriptors; one user's connections, watches and unsettled
// connections together take about two fifths of that half, so that two
// users leave the others room. Past that, a reserve still lets each
// process that holds nothing here in (a few connections each, half the
// reserve per user), so the process always answers one more party. Death
// watches have a share of their own per user, beside that of connections,
// and a connection whose first message announces one is bounded as a
// watch, not as a connection: the calls of an app's processes never leave
// one of them without a way to hear of the process's death. Any other
// connection past the user's share of connections, or past what its
// process may open, is let in only while its first message has not come
// (a few of those), only to become a watch, and is counted as a watch only
// once it is one. The process's own
// connections are not bounded. Not thread-safe: the serving pool calls it
// under its lock.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>

namespace android {
namespace hardware {

struct Peer {
  pid_t pid = -1;
  uid_t uid = static_cast<uid_t>(-1);
};

class PeerBounds {
 public:
  static constexpr size_t kMaxConnectionsPerProcess = 32;
  static constexpr size_t kMaxWatchesPerProcess = 64;
  static constexpr size_t kReservedPerProcess = 2;
  // Of messages arriving, and of one-way calls waiting, per user.
  static constexpr size_t kMaxHeldBytesPerUser = 4 * 1024 * 1024;
  static constexpr size_t kMaxHeldFdsPerUser = 256;

  // Connections past the user's share, or past the process's bound, whose
  // first message had not come when they were let in (a few per process
  // and per user): they may only become watches.
  static constexpr size_t kUnsettledPerProcess = 2;
  static constexpr size_t kUnsettledPerUser = 16;

  // kAnnounced: past the user's share of connections, let in because its
  // first message, there already, announces a watch; counted on the
  // user's watch share from then on. kUnsettled: past that share (or the
  // process's bound), its first message not there yet. Either may only become a watch: anything
  // else it sends is refused. kWatchShare: a watch on the user's share of
  // them.
  enum class Admitted { kRefused, kShared, kReserved, kAnnounced, kUnsettled, kWatchShare };
  // What the connection's first message is, as far as it has come when the
  // connection is let in.
  enum class FirstMessage { kNotYet, kWatch, kOther };

  // A new connection of the peer.
  Admitted admitConnection(const Peer& peer, FirstMessage first);
  // The connection becomes a death watch, moved to the user's watch share
  // (one the reserve let in stays there); false when the process or user
  // has all the watches it may (it stays a connection).
  bool becomeWatch(const Peer& peer, Admitted* admitted);
  void closeConnection(const Peer& peer, bool watch, Admitted admitted);
  // Descriptors that arrived with a message, counted at once; false when
  // that passes a bound (the caller ends the connection, which gives them
  // back).
  bool addArrivingFds(const Peer& peer, size_t fds);
  // Bytes that arrived; false (nothing counted) past the bound.
  bool addArrivingBytes(const Peer& peer, size_t bytes);
  void releaseArriving(const Peer& peer, size_t bytes, size_t fds);
  // A one-way call that waits; false (nothing counted) past a bound.
  bool addQueued(const Peer& peer, size_t bytes, size_t fds);
  void releaseQueued(const Peer& peer, size_t bytes, size_t fds);

 private:
  struct ProcessUse {
    size_t connections = 0;  // watches not included; reserved ones are
    size_t watches = 0;
    size_t reserved = 0;
    size_t unsettled = 0;
    size_t announced = 0;
    size_t onWatchShare = 0;  // watches and announced connections
  };
  struct UserUse {
    size_t held = 0;  // connections (and watches) out of the shared part
    size_t watches = 0;  // on the watch share (announced ones too), also
                         // out of the shared part
    size_t unsettled = 0;  // also out of the shared part
    size_t reserved = 0;
    size_t arrivingBytes = 0;
    size_t arrivingFds = 0;
    size_t queuedBytes = 0;
    size_t queuedFds = 0;
  };
  struct Budget {
    size_t shared;       // descriptors all peers may hold together
    size_t reserve;      // connections past it for processes that hold nothing
    size_t connections;  // connections of one user
    size_t watches;      // watches of one user, apart
  };

  static Budget budget();
  bool self(const Peer& peer) const;
  void forget(const Peer& peer);

  std::map<pid_t, ProcessUse> mProcesses;
  std::map<uid_t, UserUse> mUsers;
  // Descriptors peers hold out of the shared part (connections, watches,
  // and those in messages), and reserve connections in use.
  size_t mShared = 0;
  size_t mReserved = 0;
};

}  // namespace hardware
}  // namespace android
