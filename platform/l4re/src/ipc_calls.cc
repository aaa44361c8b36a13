// The IPC system calls: kernel protocols go to the object in this process,
// everything else to the gate's or thread's socket.
#include <l4/sys/ipc.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>

#include "cap_table.h"
#include "channel_name.h"
#include "ipc_core.h"
#include "thread_ctx.h"

namespace l4host {
namespace {

l4_msgtag_t invoke(l4_cap_idx_t dest, l4_utcb_t *u, l4_msgtag_t tag, l4_timeout_t to, bool call) {
  Cap_entry e = Cap_table::get().lookup(dest);
  if (!e.obj) return ipc_error(u, L4_IPC_ENOT_EXISTENT);
  l4_msgtag_t reply;
  if (e.obj->invoke(tag, u, e.rights, &reply)) return call ? reply : l4_msgtag(0, 0, 0, 0);
  Endpoint const *ep = e.obj->endpoint();
  if (!ep) return ipc_error(u, L4_IPC_ENOT_EXISTENT);
  return remote_ipc(*ep, e.rights, u, tag, to, call);
}

bool from_sender(Message const &m, uint64_t want) { return want == 0 || m.hdr.sender == want; }

// Hands a message to the thread: a rendezvous sender is released, a caller's
// reply channel becomes the thread's reply target.
// A rendezvous sender that gave up (its time-out ran out) is not there to
// take the acknowledgement: its message is dropped, as it was never sent.
bool release_sender(Message &m) {
  if (!(m.hdr.flags & kWireWantsAck)) return true;
  char b = 1;
  bool ok = m.channel && send(m.channel->get(), &b, 1, MSG_DONTWAIT | MSG_NOSIGNAL) == 1;
  m.channel.reset();
  return ok;
}

l4_msgtag_t take(Thread_ctx &ctx, l4_utcb_t *u, l4_umword_t *label, Message &m, l4_umword_t lab) {
  ctx.last_reply = Thread_ctx::Reply_to{};
  if ((m.hdr.flags & kWireHasReply) && m.channel) {
    // The call's reply right, held until it is answered. Named, so the
    // caller waiting on it shows whom it waits on; a channel another task
    // named would show that task, so its caller makes a new one.
    Named named = name_end(m.channel->get(), End_kind::Channel);
    ctx.last_reply.retire = named == Named::kByAnother;
    ctx.last_reply.hand_back = named == Named::kNow;
    ctx.last_reply.fd = std::move(m.channel);
    ctx.last_reply.nonce = m.hdr.nonce;
  }
  m.channel.reset();
  if (label) *label = lab;
  return deliver_message(u, m);
}

// Waits for the next message on the thread's wait set; with want != 0 only
// a message from that thread ends the wait, others are kept for later.
l4_msgtag_t receive(l4_utcb_t *u, l4_umword_t *label, l4_timeout_t to, uint64_t want) {
  Thread_ctx &ctx = Thread_ctx::current();
  // A call taken and not answered is let go: its caller stays blocked, as
  // on the kernel, but nobody holds its call any more.
  ctx.last_reply = Thread_ctx::Reply_to{};

  for (size_t i = 0; i < ctx.stash.size();) {
    if (!from_sender(ctx.stash[i].msg, want)) {
      ++i;
      continue;
    }
    Thread_ctx::Pending p = std::move(ctx.stash[i]);
    ctx.stash.erase(ctx.stash.begin() + long(i));
    if (release_sender(p.msg)) return take(ctx, u, label, p.msg, p.label);
  }

  Deadline d(l4_timeout_rel_us(l4_timeout_s_from_raw(to.p.rcv)));
  for (;;) {
    epoll_event ev{};
    int n = epoll_wait(ctx.wait_fd(), &ev, 1, d.remaining_ms());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ipc_error(u, L4_IPC_REABORTED);
    if (n == 0) return ipc_error(u, L4_IPC_RETIMEOUT);

    Shared_fd fd;
    l4_umword_t bound_label = 0;
    if (!ctx.binding(ev.data.u64, &fd, &bound_label)) continue;
    int sock = fd ? fd->get() : -1;
    Message m;
    int r;
    if (ev.data.u64 == 0) {
      r = recv_message(ctx.rx_fd(), m, MSG_DONTWAIT);
    } else {
      r = recv_message(sock, m, MSG_DONTWAIT);
    }
    if (r == -EAGAIN || r == -EBADMSG) continue;
    if (r <= 0) {
      // Every client end is closed: nothing can arrive through this gate again.
      if (ev.data.u64 != 0) ctx.drop_binding(ev.data.u64);
      continue;
    }
    l4_umword_t lab = ev.data.u64 == 0 ? 0 : (bound_label | (m.hdr.rights & 3));
    if (!from_sender(m, want)) {
      // Not taken yet: a rendezvous sender stays blocked until an open wait delivers it.
      ctx.stash.push_back(Thread_ctx::Pending{std::move(m), lab});
      continue;
    }
    if (!release_sender(m)) continue;
    return take(ctx, u, label, m, lab);
  }
}

// Sends the reply to the last caller; a caller that is gone (time-out, exit)
// does not block the server: the reply is dropped.
unsigned send_reply(l4_utcb_t *u, l4_msgtag_t tag) {
  Thread_ctx &ctx = Thread_ctx::current();
  Thread_ctx::Reply_to to = std::move(ctx.last_reply);
  ctx.last_reply = Thread_ctx::Reply_to{};
  if (!to) return L4_IPC_ENOT_EXISTENT;
  Message m;
  if (unsigned err = build_message(u, tag, 0, m)) return err;
  address_answer(m, to);
  // The reply right goes with the answer, sent or not.
  int err = send_message(to.fd->get(), m, MSG_DONTWAIT);
  if (err == 0) return 0;
  return err == EAGAIN ? L4_IPC_SETIMEOUT : L4_IPC_ENOT_EXISTENT;
}

}  // namespace
}  // namespace l4host

using namespace l4host;

extern "C" {

l4_utcb_t *l4_utcb(void) { return &Thread_ctx::current().utcb; }

l4_msgtag_t l4_ipc_call(l4_cap_idx_t dest, l4_utcb_t *utcb, l4_msgtag_t tag, l4_timeout_t timeout) {
  return invoke(dest, utcb, tag, timeout, true);
}

l4_msgtag_t l4_ipc_send(l4_cap_idx_t dest, l4_utcb_t *utcb, l4_msgtag_t tag, l4_timeout_t timeout) {
  return invoke(dest, utcb, tag, timeout, false);
}

l4_msgtag_t l4_ipc_wait(l4_utcb_t *utcb, l4_umword_t *label, l4_timeout_t timeout) {
  return receive(utcb, label, timeout, 0);
}

l4_msgtag_t l4_ipc_receive(l4_cap_idx_t object, l4_utcb_t *utcb, l4_timeout_t timeout) {
  Cap_entry e = Cap_table::get().lookup(object);
  Endpoint const *ep = e.obj ? e.obj->endpoint() : nullptr;
  if (!ep || e.obj->kind() != Kind::Thread) return ipc_error(utcb, L4_IPC_ENOT_EXISTENT);
  l4_umword_t label = 0;
  return receive(utcb, &label, timeout, ep->id);
}

l4_msgtag_t l4_ipc_reply_and_wait(l4_utcb_t *utcb, l4_msgtag_t tag, l4_umword_t *label,
                                  l4_timeout_t timeout) {
  if (Thread_ctx::current().last_reply) {
    if (unsigned err = send_reply(utcb, tag)) return ipc_error(utcb, err);
  }
  return receive(utcb, label, timeout, 0);
}

l4_msgtag_t l4_ipc_send_and_wait(l4_cap_idx_t dest, l4_utcb_t *utcb, l4_msgtag_t tag,
                                 l4_umword_t *label, l4_timeout_t timeout) {
  l4_msgtag_t t = invoke(dest, utcb, tag, timeout, false);
  if (t.has_error()) return t;
  return receive(utcb, label, timeout, 0);
}

l4_msgtag_t l4_ipc_sleep(l4_timeout_t timeout) {
  long long us = l4_timeout_rel_us(l4_timeout_s_from_raw(timeout.p.rcv));
  if (us < 0) {
    for (;;) pause();
  }
  timespec ts{time_t(us / 1000000), long((us % 1000000) * 1000)};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
  return ipc_error(l4_utcb(), L4_IPC_RETIMEOUT);
}

}  // extern "C"
