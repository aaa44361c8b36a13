/*
 * Tracks which TAs wait on the running entry point and refuses calls that would close a loop. A
 * request's chain is read by read_chain, held in current for the lifetime of a Chain_scope, and
 * copied into outgoing requests by chain_words. The same scope records the times and counters that
 * entry_state reports, all guarded by chain_lock.
 */
#include "call_chain.h"

#include <string.h>
#include <time.h>

#include <mutex>

namespace ZtaMgmt {
namespace {

std::mutex chain_lock;
Call_chain current;  // empty outside an entry point
uint64_t entry_started = 0;  // 0 outside an entry point
uint32_t takes = 0;
uint32_t loader_ticket_taken = 0;
uint64_t loader_taken_at = 0;

uint64_t now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  // The added 1 keeps the result nonzero even at clock zero, since entry_started uses 0 for no
  // entry point.
  return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000 + 1;
}

bool same(TEE_UUID const &a, TEE_UUID const &b) { return memcmp(&a, &b, sizeof(a)) == 0; }

void append(Call_chain *c, TEE_UUID const &u) { c->ta[c->count++] = u; }

}  // namespace

bool read_chain(L4::Ipc::Iostream &ios, TEE_UUID const *caller, Call_chain *out) {
  uint32_t n = 0;
  ios >> n;
  // Room for the caller stays: a chain at its bound cannot be added to.
  if (n >= ZTA_CHAIN_MAX) return false;
  out->count = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t w[4];
    for (uint32_t &x : w) ios >> x;
    TEE_UUID u;
    memcpy(&u, w, sizeof(u));
    append(out, u);
  }
  if (caller) append(out, *caller);
  return true;
}

Chain_scope::Chain_scope(Call_chain const &c, uint32_t loader_ticket) {
  std::lock_guard<std::mutex> hold(chain_lock);
  current = c;
  entry_started = now_ms();
  ++takes;
  // The ticket and its time are left alone by the destructor, so entry_state still reports them
  // after the entry point has ended.
  if (loader_ticket != 0) {
    loader_ticket_taken = loader_ticket;
    loader_taken_at = entry_started;
  }
}

Chain_scope::~Chain_scope() {
  std::lock_guard<std::mutex> hold(chain_lock);
  current.count = 0;
  entry_started = 0;
}

Entry_state entry_state() {
  // Saturates instead of wrapping: 0x100000005 ms would otherwise read as 5.
  auto cut = [](uint64_t ms) { return ms > 0xFFFFFFFEu ? 0xFFFFFFFEu : uint32_t(ms); };
  std::lock_guard<std::mutex> hold(chain_lock);
  uint64_t now = now_ms();
  Entry_state e;
  e.running_ms = entry_started == 0 ? 0 : cut(now - entry_started);
  e.take = takes;
  e.loader_ticket = loader_ticket_taken;
  e.loader_taken_ms = loader_ticket_taken == 0 ? 0 : cut(now - loader_taken_at);
  return e;
}

TEE_Result chain_words(TEE_UUID const &target, uint32_t *words, unsigned at, unsigned *n) {
  Call_chain c;
  {
    std::lock_guard<std::mutex> hold(chain_lock);
    c = current;
  }
  if (same(target, zta_uuid)) return TEE_ERROR_BUSY;
  for (uint32_t i = 0; i < c.count; ++i)
    if (same(target, c.ta[i])) return TEE_ERROR_BUSY;
  // The target adds this TA: a full chain cannot be passed on.
  if (c.count >= ZTA_CHAIN_MAX) return TEE_ERROR_BUSY;
  // With two TAs and at = 3, words[3] holds 2, the UUIDs fill words[4] to words[11], and *n
  // becomes 12.
  words[at++] = c.count;
  for (uint32_t i = 0; i < c.count; ++i) {
    memcpy(words + at, &c.ta[i], sizeof(c.ta[i]));
    at += 4;
  }
  *n = at;
  return TEE_SUCCESS;
}

}  // namespace ZtaMgmt
