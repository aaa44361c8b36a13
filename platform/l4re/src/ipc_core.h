// Moving messages between the register area and the wire.
#pragma once

#include <l4/sys/ipc.h>

#include "kobject.h"
#include "thread_ctx.h"
#include "wire_message.h"

namespace l4host {

// A tag with the error flag; the code goes into the error word.
l4_msgtag_t ipc_error(l4_utcb_t *u, unsigned code);

// Builds a message from the register area: the words the tag names and the
// map items after them. Returns 0 or an IPC error code.
unsigned build_message(l4_utcb_t *u, l4_msgtag_t tag, unsigned sender_rights, Message &m);

// Writes a received message into the register area: only the words it
// carries, and each capability into the next receive window. Returns the tag.
l4_msgtag_t deliver_message(l4_utcb_t *u, Message &m);

// Addresses an answer to the call it answers: its number, the channel's far
// end handed back when this server named it now, and whether the caller
// must make a new channel.
void address_answer(Message &m, Thread_ctx::Reply_to const &to);

// A call, send or rendezvous send to a gate or thread endpoint.
l4_msgtag_t remote_ipc(Endpoint const &ep, unsigned rights, l4_utcb_t *u, l4_msgtag_t tag,
                       l4_timeout_t timeout, bool call);

// Monotonic milliseconds left until a deadline (-1 never).
struct Deadline {
  explicit Deadline(long long us);
  int remaining_ms() const;
  bool never() const { return end_ns_ < 0; }

 private:
  long long end_ns_;
};

}  // namespace l4host
