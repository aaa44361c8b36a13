#include "client_messages.h"

#include <l4/host/phys_mem.h>
#include <l4/sys/err.h>
#include <optee_msg_record.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace nw {
namespace {

constexpr long kEchoWaitMs = 60000;
// Sequences run 1 to this; the gate marks a message it took with bit 31.
constexpr uint32_t kSequenceLast = 0x7FFFFFFF;

}  // namespace

bool Client_messages::carried(nq_entry const &e, uint32_t *seq_word) {
  uint64_t handle = carry_.post(e, times_.give_up_ms);
  if (!handle) return false;  // never in the queue
  if (carry_.wait(handle, times_.give_up_ms)) return true;
  {
    std::lock_guard<std::mutex> l(mu_);
    ++overdue_;
    busy_cv_.notify_all();
  }
  uint32_t seq = uint32_t(e.arg3);
  if (__atomic_compare_exchange_n(seq_word, &seq, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    // Withdrawn before the gate took it: it will not run, and its record
    // may carry the next message while the stale entry waits in the queue.
    carry_.give_up(handle);
    return false;
  }
  // The gate took it: it is carried out, and its record is the gate's
  // until the echo.
  std::fprintf(stderr, "nw_driver: a client message the TEE took is under way past %ld ms: waiting for its end\n",
               times_.give_up_ms);
  return carry_.wait(handle, -1);
}

int Client_messages::register_pool(uint64_t pa, uint32_t size) {
  std::lock_guard<std::mutex> l(mu_);
  if (size < sizeof(optee_msg_record) || base_) return -L4_EINVAL;
  L4Re::Host::phys_mem_add(pa, size, L4Re::Host::World::Normal);
  auto *p = static_cast<uint8_t *>(L4Re::Host::phys_mem_map(pa, size));
  if (!p) return -L4_EINVAL;
  nq_entry e{};
  e.command = NQ_CLIENT_API;
  e.sub_command = NQ_CLIENT_API_REGISTER_POOL;
  e.arg1 = pa;
  e.arg2 = size;
  uint64_t handle = carry_.post(e, kEchoWaitMs);
  if (!handle || !carry_.wait(handle, kEchoWaitMs)) {
    if (handle) carry_.give_up(handle);
    L4Re::Host::phys_mem_unmap(p, size);
    return -L4_EIO;
  }
  pa_ = pa;
  size_ = size;
  base_ = p;
  return 0;
}

uint64_t Client_messages::pool_pa() {
  std::lock_guard<std::mutex> l(mu_);
  return pa_;
}

uint8_t *Client_messages::pool() {
  std::lock_guard<std::mutex> l(mu_);
  return base_;
}

int Client_messages::post(uint64_t pa, uint32_t size) {
  uint8_t *record;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (!base_ || size < sizeof(optee_msg_record) || pa < pa_ || pa - pa_ > size_ || size_ - (pa - pa_) < size)
      return -L4_EINVAL;
    record = base_ + (pa - pa_);
  }
  optee_msg_record as_written{};
  optee_msg_copy_head_but_mark(&as_written, record);
  as_written.cancel_id = 0;  // the driver's: each sending's sequence
  // An open's first parameter names its TA.
  uint8_t first_param[32];
  bool has_first = size >= sizeof as_written + sizeof first_param;
  if (has_first) std::memcpy(first_param, record + sizeof as_written, sizeof first_param);
  nq_entry e{};
  e.command = NQ_CLIENT_API;
  e.sub_command = NQ_CLIENT_API_ZTA_MSG;
  e.arg1 = pa;
  e.arg2 = size;
  unsigned busy_in_row = 0;
  for (;;) {
    Ta_capacity::Ticket ticket;
    {
      std::lock_guard<std::mutex> l(mu_);
      ticket = capacity_.sent(as_written, has_first ? first_param : nullptr);
    }
    uint32_t seq;
    {
      std::lock_guard<std::mutex> l(mu_);
      sequence_ = sequence_ % kSequenceLast + 1;
      seq = sequence_;
    }
    auto *seq_word = reinterpret_cast<uint32_t *>(record + offsetof(optee_msg_record, cancel_id));
    __atomic_store_n(seq_word, seq, __ATOMIC_RELEASE);
    e.arg3 = seq;
    if (!carried(e, seq_word)) {
      std::lock_guard<std::mutex> l(mu_);
      capacity_.dropped(ticket);
      return -L4_EIO;
    }
    optee_msg_record r{};
    optee_msg_copy_head_but_mark(&r, record);
    bool busy = r.ret == OPTEE_RESULT_BUSY && r.ret_origin == OPTEE_ORIGIN_TEE;
    // Not carried out: sent again for as long as its client is there, for
    // a busy TEE is only slow (its share comes free as calls return, or
    // as the TA holding it is ended or stopped); a client gone wants
    // nothing more of it. (Looked at before the busy answer is counted: a
    // mark made after that count goes with the next sending.)
    bool client_gone = busy && optee_msg_mark(record) == OPTEE_CLIENT_GONE;
    std::unique_lock<std::mutex> l(mu_);
    capacity_.answered(ticket, r, busy);
    if (busy) ++busy_;
    busy_cv_.notify_all();
    if (!busy || client_gone) return 0;
    auto now = std::chrono::steady_clock::now();
    // Sent again as soon as capacity it can use came free (possibly while
    // it was on its way), else after the back-off.
    long back_off = times_.first_ms;
    for (unsigned i = 0; i < busy_in_row && back_off < times_.most_ms; ++i) back_off *= 2;
    if (back_off > times_.most_ms) back_off = times_.most_ms;
    ++busy_in_row;
    capacity_.wait(ticket);
    busy_cv_.wait_until(l, now + std::chrono::milliseconds(back_off), [&] { return capacity_.capacity_freed(ticket); });
    capacity_.stop_waiting(ticket);
    l.unlock();
    // As its caller wrote it, all but the client's mark, which the client
    // library may write at any time while the message is under way.
    optee_msg_copy_head_but_mark(record, &as_written);
  }
}

bool Client_messages::wait_busy(uint64_t n, long timeout_ms) {
  std::unique_lock<std::mutex> l(mu_);
  return busy_cv_.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] { return busy_ >= n; });
}

bool Client_messages::wait_overdue(uint64_t n, long timeout_ms, uint64_t *count) {
  std::unique_lock<std::mutex> l(mu_);
  bool reached = busy_cv_.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] { return overdue_ >= n; });
  *count = overdue_;
  return reached;
}

uint64_t Client_messages::busy_count() {
  std::lock_guard<std::mutex> l(mu_);
  return busy_;
}

}  // namespace nw
