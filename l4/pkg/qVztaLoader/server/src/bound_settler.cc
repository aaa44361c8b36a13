#include "bound_settler.h"

#include <l4/sys/ipc.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "loader_settings.h"
#include "ta_bridges.h"
#include "zta_ta_service.h"

namespace ZtaLoader {
namespace {

using ZtaMgmt::Instance_ref;
using ZtaMgmt::qVzta;

// The bits of "ta_service" operation 1 (libqVzta's call_chain.h).
enum : uint32_t { kCalling = 1, kServing = 2 };
// An operation no control object knows: a main thread that is free
// answers it at once (-38).
constexpr uint32_t kNoOperation = 0xFFFFFFFF;

// What ta waits on with respect to other, or false when its service thread
// did not answer within the close bound.
bool waits(qVzta const &ta, qVzta const &other, uint32_t *bits) {
  l4_utcb_t *u = l4_utcb();
  uint32_t w[4];
  memcpy(w, &other.uuid(), sizeof(w));
  l4_utcb_mr_u(u)->mr[0] = kTaServiceOpWaitsOn;
  for (unsigned i = 0; i < 4; ++i) l4_utcb_mr_u(u)->mr[1 + i] = w[i];
  l4_msgtag_t t = l4_ipc_call(ta.service_gate(), u, l4_msgtag(0, 5, 0, 0), receive_within(close_timeout_ms()));
  if (t.has_error() || t.label() != 0 || t.words() < 1) return false;
  *bits = uint32_t(l4_utcb_mr_u(u)->mr[0]);
  return true;
}

// The TA that ta's wait ends on, following calls that both ends own to:
// the caller says it calls, and the callee does not say it serves another.
// Empty when ta waits on no other TA.
Instance_ref deepest(qVzta const &ta, std::vector<qVzta const *> *seen, bool *through_ended) {
  for (Instance_ref &t : ZtaMgmt::bridge_targets(&ta)) {
    if (std::find(seen->begin(), seen->end(), t.get()) != seen->end()) continue;
    uint32_t bits = 0;
    // A TA whose service thread does not answer says nothing: it is not
    // asked again about its other bridges.
    if (!waits(ta, *t.get(), &bits)) break;
    if (!(bits & kCalling)) continue;
    if (t->was_ended()) {
      // Its end reaches ta's call: ta answers soon.
      *through_ended = true;
      continue;
    }
    uint32_t theirs = 0;
    if (waits(*t.get(), ta, &theirs) && !(theirs & kServing)) continue;
    seen->push_back(t.get());
    Instance_ref deeper = deepest(*t.get(), seen, through_ended);
    return deeper ? deeper : t;
  }
  return Instance_ref();
}

// Whether ta's main thread takes a request within ms: only once the entry
// point it runs has returned.
bool answers(qVzta const &ta, uint32_t ms) {
  l4_utcb_t *u = l4_utcb();
  l4_utcb_mr_u(u)->mr[0] = kNoOperation;
  l4_msgtag_t t = l4_ipc_call(ta.control_gate().cap(), u, l4_msgtag(0, 1, 0, 0), receive_within(ms));
  return !t.has_error();
}

}  // namespace

bool Bound_settler::settle() {
  static std::mutex one_at_a_time;
  {
    // Who is ended is decided one bound at a time, so two bounds of a
    // cycle running out at once end one TA of it.
    std::lock_guard<std::mutex> hold(one_at_a_time);
    if (called_.was_ended()) return false;
    std::vector<qVzta const *> seen{&called_};
    bool through_ended = false;
    Instance_ref d = deepest(called_, &seen, &through_ended);
    if (d) d->end();
    if (!d && !through_ended) {
      // Waiting on nothing the loader can see (its callee may have just
      // gone, closing the bridge): the close bound to answer.
      if (answers(called_, close_timeout_ms())) return true;
      called_.end();
      return false;
    }
  }
  // The end reaches the called TA's own call: it answers once that fails.
  if (answers(called_, call_timeout_ms())) return true;
  called_.end();
  return false;
}

}  // namespace ZtaLoader
