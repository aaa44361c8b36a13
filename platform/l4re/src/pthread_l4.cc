/*
 * Gives a thread a capability slot on the first request and returns that slot on later ones; the
 * lock stops two callers from installing two.
 */
#include <l4/re/c/util/cap_alloc.h>
#include <pthread-l4.h>

#include <mutex>

#include "cap_table.h"
#include "thread_ctx.h"

extern "C" l4_cap_idx_t pthread_getl4cap(pthread_t t) {
  static std::mutex mu;
  auto ctx = l4host::Thread_ctx::of(t);
  std::lock_guard<std::mutex> g(mu);
  if (l4_is_valid_cap(ctx->cap)) return ctx->cap;
  l4_cap_idx_t c = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(c)) return L4_INVALID_CAP;
  l4host::Cap_table::get().install(c, l4host::make_thread_object(ctx), L4_CAP_FPAGE_RWSD);
  ctx->cap = c;
  return c;
}
