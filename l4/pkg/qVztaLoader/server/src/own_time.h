// Whether a TA is stuck, judged by the time it spends itself: the rule, in
// one place.
//
// A TA's own time is what its main thread runs on a processor, as the
// kernel counts it, plus the time that thread is blocked and not served.
// Waiting for a processor on a busy machine is nobody's time.
//
// Served: the main thread itself is blocked in a call to a serving side,
// from the moment the call is sent (waiting for room in a full gate,
// queued in the server's gate, waiting there for a lock or for a server
// that stands still) until its answer.
// Whom it is blocked on comes from the kernel's record of the thread's
// call partner (<l4/host/call_partner.h>), never from the TA's word nor
// from a serving side's word about the task; a blocked interval is served
// when the thread was found so at both of its ends. Serving sides:
// - a TEE service (a task started beside the loader or by it that is no
//   TA);
// - the loader, while it starts a TA for the call (a bridge's open); its
//   other answers come at once or only poll, and a send waiting for room
//   in its gate is the TA's own;
// - another TA: the chain of who waits on whom is followed. It is served
//   while it ends in a service, or in a TA spending its own time, which is
//   then judged on it; a cycle of TAs waiting on each other is their own
//   time.
// A wait that only polls (a sleep, for time to pass or between looks at
// another TA's state), a wait in any other thread, a stop and a wait on
// nothing that answers are the TA's own.
//
// Bounds, all of own time, each with the close bound on top: an entry
// point the TA runs for the loader's request gets that request's bound;
// any other entry point (another caller's, one the loader's request waits
// behind, one a calling TA waits on) gets the call bound, and a TA a caller
// waits on while it runs nothing gets the call bound from when it was
// found; a request the TA has not taken gets its bound on the own time the
// TA spent running nothing since its sending. What the TA says of itself (which entry point it
// runs, whether it took the request) only tells which bound applies: a
// request of the loader's not answered within twice the call bound plus its
// own bound of the TA's own time, counted from its sending, ends the TA
// whatever it says. A TA that is only served is never ended, however long.
#pragma once

#include <stdint.h>

#include "zta_instance.h"

namespace ZtaLoader {

// Brings the TA's own time up to now; milliseconds since an origin of its
// own (only differences count). TAs it waits on that spend their own time
// are judged meanwhile, and ended when they overrun.
uint64_t own_ms(ZtaMgmt::qVzta &ta);
// The same for a task that is no instance yet (a TA the loader starts);
// clock: the loader's record of it, kept by the caller.
uint64_t own_ms(pid_t task, ZtaMgmt::Own_clock &clock);

// Ends a TA found stuck; returns once its task has ended.
void end_ta(ZtaMgmt::qVzta &ta);

// One request of the loader's to a TA, judged on the TA's own time.
class Request_judge {
 public:
  // Just before the request is sent; bound_ms: the request's bound, ticket:
  // the one it carries.
  Request_judge(ZtaMgmt::qVzta &ta, uint32_t bound_ms, uint32_t ticket);
  // Whether the TA is stuck now (the caller ends it).
  bool stuck();

 private:
  ZtaMgmt::qVzta &ta_;
  uint32_t const bound_;
  uint32_t const ticket_;
  uint32_t const call_ms_;
  uint64_t const posted_own_;
  uint64_t own_at_look_;
  bool idle_at_look_ = true;
  uint64_t idle_own_ = 0;  // own time running nothing since the sending
};

// The loader starts a TA for the call this thread serves ("ta_manager"'s
// open of a bridge) meanwhile: its caller's wait is served.
class Loader_start {
 public:
  Loader_start();
  ~Loader_start();
  Loader_start(Loader_start const &) = delete;
  Loader_start &operator=(Loader_start const &) = delete;

 private:
  uint64_t const channel_;
};

}  // namespace ZtaLoader
