// The calling side's reply channels: one socket pair per thread and gate,
// made at the first call through the gate and reused for later ones. A
// call hands its server a descriptor of the channel's far end, which the
// server holds from taking the call until it answers
// (<l4/host/call_partner.h>). The first call hands the far end over whole
// and the server that names it hands it back with the answer: while a call
// of a channel named by nobody yet is out, the caller holds only its own
// end, so a server of the caller's own task shows holding the call only
// while it does. A channel another task named is kept by the caller
// between calls and each later call hands a copy; one its own task named
// is not used again. Each call carries a number drawn afresh from the
// system's random source that its answer must echo: an end a server kept
// past its answer cannot answer a later call. A channel is used again only
// after a call on it got its own answer and nothing else came: after a
// time-out, a call let go or failed, a message that answered no call, an
// end handed back that is not the channel's, or a server that found the
// channel named by another task, the next call through the gate makes a
// new one.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <map>
#include <memory>

#include "fd.h"

namespace l4host {

struct Reply_channel {
  Fd rx;          // where the answers arrive
  Shared_fd far;  // the end each call hands its server; null while it is out
  dev_t far_dev = 0;  // the far end's socket, to know it when it comes back
  ino_t far_ino = 0;
  std::weak_ptr<Fd> gate;
  int slice_ms = 0;      // the receive time-out set on rx
  bool stray = false;    // a message came that answered no call of this thread
  bool shared = false;   // named by another task: calls hand copies of far
  bool retired = false;  // the next call through the gate makes a new channel

  // After the first call's answer: takes back the far end it came with and
  // shares the channel from now on when another task named it; false when
  // the end is not the channel's own or the channel is not to be shared.
  bool settle(Shared_fd end);
};

class Reply_channels {
 public:
  // The channel for a call through the gate (its client end), made when
  // there is none, or its far end is not home, or it was retired; null when
  // no socket pair can be made.
  Reply_channel *for_gate(Shared_fd const &gate);
  // A number no server can foresee from the calls it served; 0 when the
  // random source fails.
  uint64_t next_nonce();

 private:
  std::map<Fd const *, Reply_channel> by_gate_;
  uint64_t pool_[32] = {};
  unsigned left_ = 0;
};

}  // namespace l4host
