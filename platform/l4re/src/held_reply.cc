#include <l4/host/held_reply.h>
#include <sys/socket.h>

#include "ipc_core.h"
#include "thread_ctx.h"

namespace L4Re {
namespace Host {

struct Held_reply::To {
  l4host::Thread_ctx::Reply_to reply;
};

Held_reply Held_reply::take() {
  l4host::Thread_ctx &ctx = l4host::Thread_ctx::current();
  Held_reply h;
  if (!ctx.last_reply) return h;
  h.to_ = std::make_shared<To>();
  h.to_->reply = std::move(ctx.last_reply);
  ctx.last_reply = l4host::Thread_ctx::Reply_to{};
  return h;
}

bool Held_reply::send(l4_umword_t const *words, unsigned n) {
  if (!to_ || n > L4_UTCB_GENERIC_DATA_SIZE) return false;
  std::shared_ptr<To> to = std::move(to_);
  // Built from words of its own: the thread's registers may hold the
  // answer it is about to send to its current caller.
  auto u = std::make_unique<l4_utcb_t>();
  for (unsigned i = 0; i < n; ++i) u->mrs.mr[i] = words[i];
  l4host::Message m;
  if (l4host::build_message(u.get(), l4_msgtag(0, n, 0, 0), 0, m)) return false;
  l4host::address_answer(m, to->reply);
  return l4host::send_message(to->reply.fd->get(), m, MSG_DONTWAIT) == 0;
}

}  // namespace Host
}  // namespace L4Re
