#include "ipc_core.h"

#include <fcntl.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>

#include <cerrno>

#include "cap_table.h"
#include "channel_name.h"
#include "dataspace_object.h"
#include "reply_channel.h"
#include "thread_ctx.h"

namespace l4host {
namespace {

long long now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// Waits until fd is readable (events POLLIN) or writable; false on time-out.
bool wait_fd(int fd, short events, Deadline const &d) {
  for (;;) {
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, d.remaining_ms());
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return true;  // let the following call report it
  }
}

}  // namespace

Deadline::Deadline(long long us) : end_ns_(us < 0 ? -1 : now_ns() + us * 1000) {}

int Deadline::remaining_ms() const {
  if (end_ns_ < 0) return -1;
  long long left = end_ns_ - now_ns();
  if (left <= 0) return 0;
  return int((left + 999999) / 1000000);
}

l4_msgtag_t ipc_error(l4_utcb_t *u, unsigned code) {
  u->tcrs.error = code;
  return l4_msgtag(0, 0, 0, L4_MSGTAG_ERROR);
}

unsigned build_message(l4_utcb_t *u, l4_msgtag_t tag, unsigned sender_rights, Message &m) {
  unsigned words = tag.words();
  unsigned items = tag.items();
  if (words + 2 * items > kMaxWords || items > kMaxItems) return L4_IPC_SEMSGCUT;
  m.hdr.magic = kWireMagic;
  m.hdr.tag = uint32_t(l4_msgtag(tag.label(), words, items, 0).raw);
  m.hdr.flags = 0;
  m.hdr.rights = sender_rights & (L4_CAP_FPAGE_W | L4_CAP_FPAGE_S);
  m.hdr.sender = Thread_ctx::current().id();
  m.hdr.nwords = words;
  m.hdr.nitems = items;
  l4_umword_t const *mr = u->mrs.mr;
  for (unsigned i = 0; i < words; ++i) m.words[i] = uint32_t(mr[i]);
  for (unsigned i = 0; i < items; ++i) {
    l4_umword_t ctrl = mr[words + 2 * i];
    l4_umword_t fp = mr[words + 2 * i + 1];
    Wire_item &it = m.items[i];
    it = Wire_item{};
    it.control = uint32_t(ctrl);
    m.item_fds[i].clear();
    if (!(ctrl & L4_ITEM_MAP)) continue;
    if (is_memory_fpage(fp)) {
      export_memory_item(ctrl, fp, it, m.item_fds[i]);
      continue;
    }
    Cap_entry e = Cap_table::get().lookup(fp & ~0xFFFUL);
    unsigned r = unsigned(fp) & e.rights & L4_FPAGE_RIGHTS_MASK;
    it.fpage = L4_FPAGE_OBJ_TYPE | r;
    if (!e.obj) continue;  // nothing in the slot: the receiver gets nothing
    Export x = e.obj->export_to(r);
    if (x.kind == Kind::None || is_own_kind(x.kind)) continue;
    it.kind = uint32_t(x.kind);
    it.id = x.id;
    it.nfds = uint32_t(x.fds.size());
    m.item_fds[i] = std::move(x.fds);
  }
  return 0;
}

void address_answer(Message &m, Thread_ctx::Reply_to const &to) {
  // The right is given up before the answer can arrive: the far end is a
  // right only while close-on-exec (as every descriptor a message brings
  // is), so a server stopped between its answer and the closing of the
  // end holds no later call made on the same channel.
  fcntl(to.fd->get(), F_SETFD, 0);
  m.hdr.nonce = to.nonce;
  if (to.retire) m.hdr.flags |= kWireRetire;
  if (!to.hand_back) return;
  // A far end this server named now goes back with the answer, for the
  // caller's later calls.
  m.channel = to.fd;
  m.hdr.flags |= kWireHasReply;
}

l4_msgtag_t deliver_message(l4_utcb_t *u, Message &m) {
  unsigned words = m.hdr.nwords;
  for (unsigned i = 0; i < words; ++i) u->mrs.mr[i] = m.words[i];
  unsigned delivered = 0;
  unsigned br = 0;
  for (unsigned i = 0; i < m.hdr.nitems; ++i) {
    Wire_item const &it = m.items[i];
    if (!(it.control & L4_ITEM_MAP)) continue;
    // The next receive window: one word (single capability) or two (control, flexpage).
    if (br >= L4_UTCB_GENERIC_BUFFERS_SIZE) break;
    l4_umword_t w = u->brs.br[br];
    if (!(w & L4_ITEM_MAP)) break;
    if (is_memory_fpage(it.fpage)) {
      // A memory item takes a two-word window holding a memory flexpage.
      if ((w & L4_RCV_ITEM_SINGLE_CAP) || br + 1 >= L4_UTCB_GENERIC_BUFFERS_SIZE) break;
      l4_umword_t got = receive_memory_item(u->brs.br[br + 1], it, m.item_fds[i]);
      br += 2;
      unsigned pos = words + 2 * delivered;
      if (pos + 1 < L4_UTCB_GENERIC_DATA_SIZE) {
        u->mrs.mr[pos] = it.control;
        u->mrs.mr[pos + 1] = got;
      }
      ++delivered;
      continue;
    }
    l4_cap_idx_t slot;
    if (w & L4_RCV_ITEM_SINGLE_CAP) {
      slot = w & ~0xFFFUL;
      br += 1;
    } else {
      if (br + 1 >= L4_UTCB_GENERIC_BUFFERS_SIZE) break;
      slot = u->brs.br[br + 1] & ~0xFFFUL;
      br += 2;
    }
    unsigned rights = it.fpage & L4_FPAGE_RIGHTS_MASK;
    Kobject_ptr obj = import_object(Kind(it.kind), it.id, m.item_fds[i]);
    if (obj) Cap_table::get().install(slot, obj, rights);
    unsigned pos = words + 2 * delivered;
    if (pos + 1 < L4_UTCB_GENERIC_DATA_SIZE) {
      u->mrs.mr[pos] = it.control;
      u->mrs.mr[pos + 1] = slot | L4_FPAGE_OBJ_TYPE | rights;
    }
    ++delivered;
  }
  l4_msgtag_t t;
  t.raw = l4_msgtag(l4_msgtag_t{m.hdr.tag}.label(), words, delivered, 0).raw;
  return t;
}

namespace {

// How long a caller waits for its answer before it looks at the gate.
constexpr int kGateLookMs = 250;

// Whether nobody can serve the gate any more: every server end is closed,
// or the task that bound it to a thread has ended.
bool unserved(int gate) {
  pollfd p{gate, 0, 0};
  return (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR))) || gate_binder_gone(gate);
}

// One blocking receive on the reply channel of at most ms milliseconds.
int receive_slice(Reply_channel &ch, int ms, Message &out) {
  if (ch.slice_ms != ms) {
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    if (setsockopt(ch.rx.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return -errno;
    ch.slice_ms = ms;
  }
  return recv_message(ch.rx.get(), out, 0);
}

// Sends the message, waiting for room in the socket up to the deadline.
unsigned send_with_deadline(int sock, Message const &m, Deadline const &d) {
  for (;;) {
    int err = send_message(sock, m, MSG_DONTWAIT);
    if (err == 0) return 0;
    if (err != EAGAIN) return L4_IPC_ENOT_EXISTENT;
    if (!wait_fd(sock, POLLOUT, d)) return L4_IPC_SETIMEOUT;
  }
}

// A rendezvous send: the receiver acknowledges on a one-shot channel when it
// takes the message; a sender that gave up makes it drop the message.
l4_msgtag_t rendezvous_send(Endpoint const &ep, l4_utcb_t *u, Message &m, Deadline const &snd) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
    return ipc_error(u, L4_IPC_SEABORTED);
  Fd mine(sv[0]);
  m.channel = share_fd(sv[1]);
  m.hdr.flags |= kWireWantsAck;
  if (unsigned err = send_with_deadline(ep.client->get(), m, snd)) return ipc_error(u, err);
  m.channel.reset();
  if (!wait_fd(mine.get(), POLLIN, snd)) return ipc_error(u, L4_IPC_SETIMEOUT);
  char b = 0;
  if (recv(mine.get(), &b, 1, MSG_DONTWAIT) != 1) return ipc_error(u, L4_IPC_ENOT_EXISTENT);
  return l4_msgtag(0, 0, 0, 0);
}

// The server let the call go without an answer, or ended: as on the
// kernel, the caller stays blocked until nobody can serve the gate any more
// or its own time runs out.
l4_msgtag_t unanswered(Endpoint const &ep, l4_utcb_t *u, Deadline const &rcv) {
  for (;;) {
    if (unserved(ep.client->get())) return ipc_error(u, L4_IPC_ENOT_EXISTENT);
    int left = rcv.remaining_ms();
    if (left == 0) return ipc_error(u, L4_IPC_RETIMEOUT);
    pollfd p{ep.client->get(), 0, 0};
    poll(&p, 1, left < 0 || left > kGateLookMs ? kGateLookMs : left);
  }
}

// Waits for the answer to the call numbered nonce; false when the call
// ended without it (t then holds the error).
bool await_answer(Endpoint const &ep, Reply_channel &ch, uint64_t nonce, l4_utcb_t *u, l4_timeout_t timeout,
                  Message &reply, l4_msgtag_t *t) {
  Deadline rcv(l4_timeout_rel_us(l4_timeout_s_from_raw(timeout.p.rcv)));
  for (;;) {
    // Blocked in a receive on the channel itself, so the kernel shows what
    // this thread waits on; between slices the gate is looked at.
    int left = rcv.remaining_ms();
    Message got;
    int r = left == 0 ? recv_message(ch.rx.get(), got, MSG_DONTWAIT)
                      : receive_slice(ch, left < 0 || left > kGateLookMs ? kGateLookMs : left, got);
    if (r == -EAGAIN || r == -EWOULDBLOCK) {
      if (unserved(ep.client->get())) *t = ipc_error(u, L4_IPC_ENOT_EXISTENT);
      else if (rcv.remaining_ms() == 0) *t = ipc_error(u, L4_IPC_RETIMEOUT);
      else continue;
      return false;
    }
    if (r == 1 && got.hdr.nonce == nonce) {
      reply = std::move(got);
      return true;
    }
    // A message that answers no call of this thread (from an end kept past
    // its answer), or no message at all.
    if (r == 1 || r == -EBADMSG) {
      ch.stray = true;
      continue;
    }
    // Nobody holds the far end any more: the server let the call go, or
    // its task ended.
    *t = unanswered(ep, u, rcv);
    return false;
  }
}

}  // namespace

l4_msgtag_t remote_ipc(Endpoint const &ep, unsigned rights, l4_utcb_t *u, l4_msgtag_t tag,
                       l4_timeout_t timeout, bool call) {
  if (!ep.client || !ep.client->valid()) return ipc_error(u, L4_IPC_ENOT_EXISTENT);
  Message m;
  if (unsigned err = build_message(u, tag, rights, m)) return ipc_error(u, err);
  Deadline snd(l4_timeout_rel_us(l4_timeout_s_from_raw(timeout.p.snd)));

  if (!call) {
    if (ep.rendezvous) return rendezvous_send(ep, u, m, snd);
    // Sends to a gate are queued for whichever thread serves it.
    if (unsigned err = send_with_deadline(ep.client->get(), m, snd)) return ipc_error(u, err);
    return l4_msgtag(0, 0, 0, 0);
  }

  // The call hands its server its thread's reply channel to this gate
  // (reply_channel.h): the server holds the far end from taking the call
  // until it answers (a reply right, as the kernel's), so while the caller
  // waits, whether its server holds its call shows
  // (<l4/host/call_partner.h>), and a call answered long ago leaves nothing
  // held.
  Reply_channels &calls = Thread_ctx::current().calls;
  Reply_channel *ch = calls.for_gate(ep.client);
  uint64_t const nonce = calls.next_nonce();
  if (!ch || nonce == 0) return ipc_error(u, L4_IPC_SEABORTED);
  m.channel = ch->shared ? ch->far : std::move(ch->far);
  m.hdr.flags |= kWireHasReply;
  m.hdr.nonce = nonce;
  unsigned err = send_with_deadline(ep.client->get(), m, snd);
  m.channel.reset();
  Message reply;
  l4_msgtag_t t;
  bool answered = !err && await_answer(ep, *ch, nonce, u, timeout, reply, &t);
  // Used again only after its own answer alone, from a server that found
  // the channel unnamed or its own.
  ch->retired = !answered || ch->stray || (reply.hdr.flags & kWireRetire) ||
                !(ch->shared || ch->settle(std::move(reply.channel)));
  if (err) return ipc_error(u, err);
  return answered ? deliver_message(u, reply) : t;
}

}  // namespace l4host
