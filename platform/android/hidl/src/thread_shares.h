// What one peer may hold of the serving threads once it holds lent ones
// (<hwbinder/CallBound.h>: a thread lent to a bounded call into another
// process, in whose place the pool may start another). A peer whose
// messages make the process wait on others (a registrant slow to tell its
// chain, at the service manager) could otherwise take every lent thread,
// and then, past them, every worker. So once a peer (process, or user, so
// that forked children do not multiply it) holds a lent thread, its next
// message is taken only while fewer than its share of its messages are
// being served; the rest wait, unread by any worker, until one of them is
// done. A peer that holds no lent thread is not bounded here (a process's
// workers are bounded by its maximum), so at a process whose maximum is no
// more than a share, a peer never holds more than its share. The
// process's own messages are not bounded. Not thread-safe: the serving
// pool calls it under its lock.
#pragma once

#include <cstddef>
#include <map>

#include "peer_bounds.h"

namespace android {
namespace hardware {

class ThreadShares {
 public:
  // Of ScopedCallBound::kMaxLentThreads (32): two users leave a quarter.
  static constexpr size_t kPerProcess = 8;
  static constexpr size_t kPerUser = 12;

  // Whether a worker may take the peer's next message now.
  bool mayServe(const Peer& peer) const;
  // A worker took one of its messages / is done with it.
  void startService(const Peer& peer);
  void endService(const Peer& peer);
  // The worker serving one of its messages is lent / back.
  void lend(const Peer& peer);
  void endLending(const Peer& peer);

 private:
  struct Use {
    size_t inService = 0;
    size_t lent = 0;
  };
  template <typename Key>
  static void change(std::map<Key, Use>& uses, Key key, size_t Use::*field, bool more);

  void count(const Peer& peer, size_t Use::*field, bool more);
  bool self(const Peer& peer) const;

  std::map<pid_t, Use> mProcesses;
  std::map<uid_t, Use> mUsers;
};

}  // namespace hardware
}  // namespace android
