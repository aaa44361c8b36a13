/*
 * Each entry point takes the one mutex and holds it across both the map change and the making or
 * freeing of the state. Making a state first drops the owner's old entry, so an address maps to at
 * most one state, and a failed allocation leaves it with none.
 */
#include "glue/gcm_states.h"

#include <map>
#include <mutex>

namespace qv::glue {
namespace {

// Contexts of different threads share the table, not their states.
std::mutex &Lock() {
  static std::mutex m;
  return m;
}

std::map<const void *, gcm128_context *> &States() {
  // Never deleted, so the table stays usable while static objects are being destroyed.
  static auto *states = new std::map<const void *, gcm128_context *>;
  return *states;
}

// With the lock held.
void ReleaseLocked(const void *owner) {
  auto it = States().find(owner);
  if (it == States().end()) return;
  ossl::GcmRelease(it->second);
  States().erase(it);
}

}  // namespace

gcm128_context *NewGcmState(const void *owner, void *key, ossl::BlockFn block) {
  std::lock_guard<std::mutex> hold(Lock());
  ReleaseLocked(owner);
  gcm128_context *gcm = ossl::GcmNew(key, block);
  if (gcm != nullptr) States()[owner] = gcm;
  return gcm;
}

void ReleaseGcmState(const void *owner) {
  std::lock_guard<std::mutex> hold(Lock());
  ReleaseLocked(owner);
}

size_t LiveGcmStates() {
  std::lock_guard<std::mutex> hold(Lock());
  return States().size();
}

}  // namespace qv::glue
