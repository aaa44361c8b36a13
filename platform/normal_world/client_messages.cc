#include "client_messages.h"

#include <l4/host/phys_mem.h>
#include <l4/sys/err.h>
#include <optee_msg_record.h>

#include <chrono>
#include <cstring>

namespace nw {
namespace {

constexpr long kEchoWaitMs = 60000;
constexpr long kRetryForMs = 60000;  // how long a busy TEE is asked again
constexpr long kRetryWaitMs = 1000;  // at the latest, the next attempt
// The earliest next attempt after the first busy answer in a row; it
// doubles with each further one up to kRetryWaitMs, so a message whose TA
// stays busy is not sent again on every answer other TAs get.
constexpr long kBackOffFirstMs = 1;

}  // namespace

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
  if (!d_->request(e, nullptr, kEchoWaitMs)) {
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
  optee_msg_record as_written;
  std::memcpy(&as_written, record, sizeof as_written);
  nq_entry e{};
  e.command = NQ_CLIENT_API;
  e.sub_command = NQ_CLIENT_API_ZTA_MSG;
  e.arg1 = pa;
  e.arg2 = size;
  auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRetryForMs);
  unsigned busy_in_row = 0;
  for (;;) {
    uint64_t answered = answered_count();
    if (!d_->request(e, nullptr, kEchoWaitMs)) return -L4_EIO;
    optee_msg_record r;
    std::memcpy(&r, record, sizeof r);
    if (r.ret != OPTEE_RESULT_BUSY || r.ret_origin != OPTEE_ORIGIN_TEE) {
      std::lock_guard<std::mutex> l(mu_);
      ++answered_;
      busy_cv_.notify_all();
      return 0;
    }
    auto now = std::chrono::steady_clock::now();
    {
      std::unique_lock<std::mutex> l(mu_);
      ++busy_;
      busy_cv_.notify_all();
      if (now >= give_up) return 0;
      // Sent again once another message was carried out (capacity came
      // free), but not before the back-off; at the latest after a second.
      long back_off = kBackOffFirstMs << (busy_in_row < 10 ? busy_in_row : 10);
      if (back_off > kRetryWaitMs) back_off = kRetryWaitMs;
      ++busy_in_row;
      auto earliest = now + std::chrono::milliseconds(back_off);
      auto latest = now + std::chrono::milliseconds(kRetryWaitMs);
      while (busy_cv_.wait_until(l, earliest) != std::cv_status::timeout) {
      }
      busy_cv_.wait_until(l, latest, [&] { return answered_ > answered; });
    }
    std::memcpy(record, &as_written, sizeof as_written);
  }
}

uint64_t Client_messages::answered_count() {
  std::lock_guard<std::mutex> l(mu_);
  return answered_;
}

bool Client_messages::wait_busy(uint64_t n, long timeout_ms) {
  std::unique_lock<std::mutex> l(mu_);
  return busy_cv_.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] { return busy_ >= n; });
}

uint64_t Client_messages::busy_count() {
  std::lock_guard<std::mutex> l(mu_);
  return busy_;
}

}  // namespace nw
