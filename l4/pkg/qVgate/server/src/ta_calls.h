// Client messages in flight per TA. Calls waiting on one TA must not hold
// every worker: a TA (known by the UUID an open names, or by the session
// an invoke or a close names, tied to its TA when its open succeeded) may
// have at most a bound of messages at the loader at once (half the
// workers); a further one is answered busy while the other TAs' messages
// still find a worker. Every message counts against some TA: an open that
// could not be tied is refused before it runs, and the sessions the gate
// does not know (never opened through it, or closed) count together as
// one TA.
#pragma once

#include <stdint.h>

#include <map>
#include <mutex>

namespace gate {

class Ta_calls {
 public:
  // Sessions tied to their TA at most, opens under way included: a
  // further open is refused until a close makes room.
  enum : unsigned { kSessionsKept = 256 };

  enum Verdict { kAdmitted, kBusy, kNoRoom };
  // Takes the client message at pa into its TA's count when the TA has
  // fewer than bound messages in flight (kAdmitted), or with only_idle
  // none at all; kBusy (nothing counted) otherwise; kNoRoom for an open
  // while every place of the session table is taken. A record the loader
  // would refuse counts for no TA.
  Verdict admit(uint64_t pa, unsigned bound, bool only_idle = false);

  // The message at pa has been answered: its TA's count drops; a
  // successful open ties its session to the TA, a close unties it.
  void done(uint64_t pa);

 private:
  struct Key {
    uint8_t kind;  // 1 a TA's UUID, 2 the sessions not tied to a TA (all of them)
    uint8_t uuid[16];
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
  unsigned opens_ = 0;                    // opens admitted, not yet answered
  bool full_told_ = false;                // the full table was logged
};

Ta_calls &ta_calls();

}  // namespace gate
