// Whether a TA is stuck, judged by the time it spends itself: the rule, in
// one place.
//
// A TA's own time is what its main thread runs on a processor, as the
// kernel counts it, plus the time that thread is blocked on nothing the
// TEE serves for it (a sleep, a semaphore of its own, its gate while a
// request waits in it, a stop). Waiting for a processor on a busy machine
// is nobody's time. A wait the TEE serves is not the TA's either, as the
// side that serves it tells, never the TA:
// - file work: its turn for the file lock, or a file request in flight
//   (the semaphore service, which the gate tells of every file request),
//   and a call the storage server carries out for it (the storage
//   server);
// - a call of its own to the loader ("ta_manager": the loader);
// - a call to another TA it holds a bridge to, while that TA is at work
//   (the callee): the callee's own time then runs, and the callee is
//   judged on it in turn.
//
// Bounds, all of own time, each with the close bound on top: an entry
// point the TA runs for the loader's request gets that request's bound;
// any other entry point (another caller's, one the loader's request waits
// behind, one a calling TA waits on) gets the call bound; a request the
// TA has not taken while running nothing gets its bound from its sending.
// What the TA says of itself (which entry point it runs, whether it took
// the request) only tells which bound applies: a request of the loader's
// not answered within twice the call bound plus its own bound of the
// TA's own time, counted from its sending, ends the TA whatever it says.
// A TA that only waits is never ended, however long it waits.
#pragma once

#include <stdint.h>

#include "zta_instance.h"

namespace ZtaLoader {

// Brings the TA's own time up to now; milliseconds since an origin of its
// own (only differences count). TAs it waits on at work are judged on
// their own time meanwhile, and ended when they overrun.
uint64_t own_ms(ZtaMgmt::qVzta &ta);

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
};

// The loader serves a call of the TA of this UUID meanwhile (its
// "ta_manager" thread): no reference is held, so the call's end drops no
// TA.
class Loader_call {
 public:
  explicit Loader_call(TEE_UUID const &ta);
  ~Loader_call();
  Loader_call(Loader_call const &) = delete;
  Loader_call &operator=(Loader_call const &) = delete;

 private:
  TEE_UUID const ta_;
};

}  // namespace ZtaLoader
