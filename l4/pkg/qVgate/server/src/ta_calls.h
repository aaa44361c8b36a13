// Client messages in flight per TA. Calls waiting on one TA must not hold
// every worker: a TA (known by the UUID an open names, or by the session
// an invoke or a close names, tied to its TA when its open succeeded) may
// have at most a bound of messages at the loader at once (half the
// workers); a further one is answered busy while the other TAs' messages
// still find a worker.
#pragma once

#include <stdint.h>

#include <map>
#include <mutex>

namespace gate {

class Ta_calls {
 public:
  // Sessions tied to their TA at most; the sessions of later opens count
  // each on their own until a close makes room.
  enum : unsigned { kSessionsKept = 256 };

  // Takes the client message at pa into its TA's count when the TA has
  // fewer than bound messages in flight; false (nothing counted) when it
  // is at the bound. A record the loader would refuse counts for no TA.
  bool admit(uint64_t pa, unsigned bound);

  // The message at pa has been answered: its TA's count drops; a
  // successful open ties its session to the TA, a close unties it.
  void done(uint64_t pa);

 private:
  struct Key {
    uint8_t kind;  // 0 none, 1 a TA's UUID, 2 a session not tied to a TA
    uint8_t uuid[16];
    uint32_t session;
    bool operator<(Key const &o) const;
  };
  struct Count {
    unsigned n = 0;
    // Its stall has been logged; told again only once all its messages
    // have returned (the count goes with the last), so a TA kept at its
    // bound by steady overload is logged once, not at every place freed.
    bool told = false;
  };
  struct Taken {
    Key key;
    uint32_t cmd;
    uint32_t session;
  };
  std::mutex mu_;
  std::map<Key, Count> in_flight_;
  std::multimap<uint64_t, Taken> taken_;  // by record address
  std::map<uint32_t, Key> sessions_;      // session -> its TA
};

Ta_calls &ta_calls();

}  // namespace gate
