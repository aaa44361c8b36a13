#include "call_chain.h"

#include <string.h>

#include <mutex>

namespace ZtaMgmt {
namespace {

std::mutex chain_lock;
Call_chain current;  // empty outside an entry point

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

Chain_scope::Chain_scope(Call_chain const &c) {
  std::lock_guard<std::mutex> hold(chain_lock);
  current = c;
}

Chain_scope::~Chain_scope() {
  std::lock_guard<std::mutex> hold(chain_lock);
  current.count = 0;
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
  words[at++] = c.count;
  for (uint32_t i = 0; i < c.count; ++i) {
    memcpy(words + at, &c.ta[i], sizeof(c.ta[i]));
    at += 4;
  }
  *n = at;
  return TEE_SUCCESS;
}

}  // namespace ZtaMgmt
