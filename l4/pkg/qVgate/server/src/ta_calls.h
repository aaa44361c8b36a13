// Client messages in flight per TA. Calls waiting on one TA must not hold
// every worker: a TA (known by the UUID an open names, or by the session
// an invoke or a close names, tied to its TA when its open succeeded) may
// have at most a bound of messages at the loader at once (half the
// workers); a further one is answered busy while the other TAs' messages
// still find a worker. Every message counts against some TA: an open that
// could not be tied is refused before it runs, and the sessions the gate
// does not know (never opened through it, or closed) count together as
// one TA. A close of a session tied to a TA is what ends that TA's work
// once its last client went: it is taken past its TA's bound, and with
// every worker held on a spare worker whatever its TA has in flight, so it
// never waits behind the TA's hung calls; one close of a session at a
// time, and at most kSpareCloses on spare workers, so closes that wait
// (behind another client's call) leave spare workers for the others.
#pragma once

#include <stdint.h>

#include <map>
#include <mutex>
#include <set>

#include <gate_loader_calls.h>

namespace gate {

class Ta_calls {
 public:
  // Sessions tied to their TA at most, opens under way included: a
  // further open is refused until a close makes room.
  enum : unsigned { kSessionsKept = 256 };
  // Closes on spare workers at once at most.
  enum : unsigned { kSpareCloses = GATE_SPARE_WORKERS / 2 };

  enum Verdict { kAdmitted, kBusy, kNoRoom };
  // Takes the client message at pa into its TA's count when the TA has
  // fewer than bound messages in flight (kAdmitted), or with only_idle
  // (a spare worker) none at all, or it is a close of a tied session as
  // above; kBusy (nothing counted) otherwise; kNoRoom for an open while
  // every place of the session table is taken. A record the loader would
  // refuse counts for no TA.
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
    bool spare_close;  // a close on a spare worker
  };
  std::mutex mu_;
  std::map<Key, Count> in_flight_;
  std::multimap<uint64_t, Taken> taken_;  // by record address
  std::map<uint32_t, Key> sessions_;      // session -> its TA
  unsigned opens_ = 0;                    // opens admitted, not yet answered
  std::set<uint32_t> closing_;            // tied sessions whose close is in flight
  unsigned spare_closes_ = 0;             // closes on spare workers
  bool full_told_ = false;                // the full table was logged
};

Ta_calls &ta_calls();

}  // namespace gate
