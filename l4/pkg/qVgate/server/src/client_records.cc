/*
 * Lets the gate read and mark client message records in the normal world's parameter pool.
 * Registration maps the pool once and publishes its size last; the other methods check a physical
 * address against that range and reach the record at the same offset in the mapping. Until a pool
 * is published, nothing can be answered or read, while a claim succeeds unchecked.
 */
#include "client_records.h"

#include <optee_msg.h>
#include <qv_pf_mm.h>

#include <cstddef>
#include <cstring>

#include "gate_log.h"

namespace gate {
namespace {

// Writable and cached, as the loader maps the pool.
constexpr l4_uint32_t kPoolMapFlags = 5;
// Set in a record's sequence word once the gate has taken its message.
constexpr uint32_t kSequenceTaken = 0x80000000;

}  // namespace

Client_records &client_records() {
  static Client_records r;
  return r;
}

void Client_records::register_pool(uint64_t pa, uint32_t size) {
  // The exchange lets one caller in at a time and stays set after a successful mapping, so the
  // address and mapping never change under readers. A zero size returns before it and leaves
  // registration open.
  if (size == 0 || registering_.exchange(true)) return;
  l4_addr_t va = 0;
  // Only normal-world memory: a pool elsewhere is never written.
  int r = qv_pf_mm_map_ns(pa, size, kPoolMapFlags, &va);
  if (r != 0) {
    GATE_ERR("failed (%d) to map the parameter pool: client messages are answered by the loader only\n", r);
    registering_.store(false);  // a later registration may still succeed, as with the loader
    return;
  }
  pa_ = pa;
  va_ = va;
  size_.store(size, std::memory_order_release);
}

bool Client_records::in_pool(uint64_t pa, uint64_t size) const {
  uint32_t pool_size = size_.load(std::memory_order_acquire);
  if (size == 0 || pool_size == 0) return false;
  // Inclusive last bytes are compared, so a range ending exactly at 2^64 does not overflow. With a
  // pool of 0x1000 bytes at 0x1000, 0x40 bytes at 0x1FC0 end at 0x1FFF and fit; at 0x1FC8 they end
  // at 0x2007 and do not.
  uint64_t last = pa + (size - 1);
  if (last < pa) return false;  // wraps past 2^64
  return pa >= pa_ && last <= pa_ + (pool_size - 1);
}

bool Client_records::head_of(uint64_t pa, optee_msg_arg *head) const {
  if (pa % 8 != 0 || !in_pool(pa, sizeof(optee_msg_arg))) {
    GATE_ERR("client message at 0x%llx is not in the parameter pool: left unanswered\n", (unsigned long long)pa);
    return false;
  }
  // The normal world may change the record meanwhile: it is read once.
  std::memcpy(head, reinterpret_cast<uint8_t const *>(va_ + (pa - pa_)), sizeof *head);
  // The first check covered only the fixed header; the full length depends on num_params, so it is
  // checked again using the copied count.
  if (!in_pool(pa, optee_msg_record_size(head->num_params)) || head->cmd > OPTEE_MSG_CMD_CLOSE_SESSION) {
    GATE_ERR("client message at 0x%llx is not one the loader takes: left unanswered\n", (unsigned long long)pa);
    return false;
  }
  return true;
}

bool Client_records::answer(uint64_t pa, uint32_t ret) {
  optee_msg_arg head;
  if (!head_of(pa, &head)) return false;
  auto *at = reinterpret_cast<uint8_t *>(va_ + (pa - pa_));
  uint32_t const origin = kOriginTee, no_session = 0;
  std::memcpy(at + offsetof(optee_msg_arg, ret), &ret, sizeof ret);
  std::memcpy(at + offsetof(optee_msg_arg, ret_origin), &origin, sizeof origin);
  if (head.cmd == OPTEE_MSG_CMD_OPEN_SESSION)
    std::memcpy(at + offsetof(optee_msg_arg, session), &no_session, sizeof no_session);
  return true;
}

bool Client_records::target(uint64_t pa, Record_target *t) const {
  optee_msg_arg head;
  if (!head_of(pa, &head)) return false;
  *t = Record_target{};
  t->cmd = head.cmd;
  t->session = head.session;
  // The parameter count must be tested first: head_of has checked the record only as far as its
  // own count reaches, so without it this read could pass the pool's end.
  if (head.cmd == OPTEE_MSG_CMD_OPEN_SESSION && head.num_params >= OPTEE_MSG_OPEN_META_PARAMS) {
    optee_msg_param first;
    std::memcpy(&first, reinterpret_cast<uint8_t const *>(va_ + (pa - pa_)) + sizeof head, sizeof first);
    if (first.attr == OPTEE_MSG_ATTR_META_VALUE_INPUT) {
      std::memcpy(t->uuid, &first.a, 8);
      std::memcpy(t->uuid + 8, &first.b, 8);
      t->has_uuid = true;
    }
  }
  return true;
}

bool Client_records::claim(uint64_t pa, uint32_t seq) {
  if (pa % 8 != 0 || !in_pool(pa, sizeof(optee_msg_arg))) return true;
  auto *word = reinterpret_cast<uint32_t *>(va_ + (pa - pa_) + offsetof(optee_msg_arg, cancel_id));
  uint32_t expected = seq;
  // The strong form fails only on a real mismatch. Sequence 5 becomes 0x80000005, so a second
  // claim with 5 finds another value and returns false.
  return __atomic_compare_exchange_n(word, &expected, seq | kSequenceTaken, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE);
}

bool Client_records::outcome(uint64_t pa, uint32_t *ret, uint32_t *session) const {
  // Unlike head_of, this neither checks the command nor logs a refusal.
  if (pa % 8 != 0 || !in_pool(pa, sizeof(optee_msg_arg))) return false;
  optee_msg_arg head;
  std::memcpy(&head, reinterpret_cast<uint8_t const *>(va_ + (pa - pa_)), sizeof head);
  *ret = head.ret;
  *session = head.session;
  return true;
}

}  // namespace gate
