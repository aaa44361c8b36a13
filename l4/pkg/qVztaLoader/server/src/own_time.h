// Whether a TA is stuck, judged by the time it spends itself: the rule, in
// one place. A TA is ended only for what it does itself; where the
// evidence is incomplete, nobody is ended.
//
// A TA's own time is what its main thread runs on a processor, as the
// kernel counts it, plus the time that thread is blocked on nothing another
// task holds: a sleep, a stop, a wait for whatever comes to its own gates,
// a lock of its own threads (a word in memory no other task maps; while
// one of those threads waits for a processor, only what they run), a call
// its own task holds (a semaphore unit its own task holds is answered at
// once by the semaphore service and polled: sleeps). Waiting for a
// processor on a busy machine is nobody's time. A blocked interval is own
// time only when the thread was found so at both of its ends.
//
// What the thread is blocked in, and whom a call of it is held by, comes
// from the kernel's record of the thread (<l4/host/call_partner.h>), never
// from the TA's word nor from a serving side's word about the task. A
// server holds a call from taking it until it answers (a reply right per
// call), so a call shown held is one the partner holds now. Such a call is
// served:
// - by a TEE service (a task started beside the loader or by it that is no
//   TA);
// - by the loader while it starts or stops a TA for the call (a bridge's
//   open or close); its other answers come at once or only poll, so a call
//   it holds otherwise is the TA's own time;
// - by another TA: the chain of held calls is followed and the TA it ends
//   in is judged on the entry points it runs, never for the wait of the
//   TA that calls it. A chain back to the TA itself is its own time.
// Anything else the thread is blocked in (a call still queued in a gate or
// let go unanswered, a send waiting for room in a full gate, a call held by
// a task that is none of the above, any other wait) is charged to nobody:
// such a TA is not ended for it, and costs only its own messages.
//
// Bounds, all of own time, each with the close bound on top: an entry
// point the TA runs for the loader's request gets that request's bound;
// any other entry point (another caller's, one the loader's request waits
// behind, one a calling TA waits on) gets the call bound; a request the TA
// has not taken gets its bound on the own time the TA spent running nothing
// since its sending. An idle TA, or one taking other messages, holds
// nobody's wait and is judged on nothing. What the TA says of itself
// (which entry point it runs, whether it took the request) only tells which
// bound applies: a request of the loader's not answered within twice the
// call bound plus its own bound of the TA's own time, counted from its
// sending, ends the TA whatever it says. A TA that is only served, or whose
// waits are nobody's, is never ended, however long; a wait of nobody's
// that lasts past the call bound and the close bound is named in the log,
// once a wait.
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
uint64_t own_ms(ZtaMgmt::Ta_task &task, ZtaMgmt::Own_clock &clock);

// Ends a TA found stuck; returns once its task has ended.
void end_ta(ZtaMgmt::qVzta &ta);

// Own time a TA spent running no entry point since a request's sending:
// an interval between two looks counts only when both found the TA so. An
// interval that ends idle but began in an entry point is partly that entry
// point's, which is judged on its own, and is not charged again here.
class Idle_own {
 public:
  explicit Idle_own(uint64_t own_at_sending) : own_at_look_(own_at_sending) {}
  // One look: the TA's own time now (ms), and whether it runs no entry
  // point (or does not answer); returns the idle own time so far.
  uint64_t look(uint64_t own, bool idle);

 private:
  uint64_t own_at_look_;
  bool idle_at_look_ = true;
  uint64_t idle_own_ = 0;
};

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
  Idle_own idle_own_;
};

// The loader starts or stops a TA for the call this thread serves ("ta_manager"'s
// open or close of a bridge) meanwhile: its caller's wait is served.
class Loader_work {
 public:
  Loader_work();
  ~Loader_work();
  Loader_work(Loader_work const &) = delete;
  Loader_work &operator=(Loader_work const &) = delete;

 private:
  uint64_t const channel_;
};

}  // namespace ZtaLoader
