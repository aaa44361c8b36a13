#include "reply_channel.h"

#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "channel_name.h"

namespace l4host {

Reply_channel *Reply_channels::for_gate(Shared_fd const &gate) {
  auto it = by_gate_.find(gate.get());
  // Another gate end at the address of one that is gone is not this channel.
  if (it != by_gate_.end() && it->second.gate.lock() == gate && it->second.far && !it->second.retired)
    return &it->second;
  if (it != by_gate_.end()) by_gate_.erase(it);
  // Channels of gates this task no longer holds are let go, so a long-lived
  // caller of servers that come and go does not collect them.
  for (auto i = by_gate_.begin(); i != by_gate_.end();) i = i->second.gate.expired() ? by_gate_.erase(i) : std::next(i);
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return nullptr;
  Fd rx(sv[0]);
  Shared_fd far = share_fd(sv[1]);
  struct stat st{};
  if (fstat(far->get(), &st) != 0) return nullptr;
  Reply_channel &ch = by_gate_[gate.get()];
  ch = Reply_channel{};
  ch.rx = std::move(rx);
  ch.far = std::move(far);
  ch.far_dev = st.st_dev;
  ch.far_ino = st.st_ino;
  ch.gate = gate;
  return &ch;
}

bool Reply_channel::settle(Shared_fd end) {
  struct stat st{};
  if (!end || fstat(end->get(), &st) != 0 || st.st_dev != far_dev || st.st_ino != far_ino) return false;
  far = std::move(end);
  Channel_name n{};
  if (!end_name(far->get(), false, End_kind::Channel, &n)) return false;
  shared = n.server != getpid();
  return shared;
}

uint64_t Reply_channels::next_nonce() {
  for (;;) {
    if (left_ == 0) {
      ssize_t n = getrandom(pool_, sizeof pool_, 0);
      if (n < ssize_t(sizeof pool_[0])) return 0;
      left_ = unsigned(size_t(n) / sizeof pool_[0]);
    }
    uint64_t v = pool_[--left_];
    pool_[left_] = 0;
    if (v != 0) return v;
  }
}

}  // namespace l4host
