#include "libkey.h"

#include <l4/re/env.h>
#include <l4/sys/err.h>
#include <l4/sys/ipc.h>

namespace {
// The key server's initialisation: page address (low, high) and size.
constexpr l4_umword_t kSeckeyOpInit = 1;
}  // namespace

extern "C" int qv_seckey_init(uint64_t pa, uint32_t size) {
  l4_cap_idx_t key = l4re_env_get_cap("TZ_key");
  if (l4_is_invalid_cap(key)) return -L4_ENOENT;
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = kSeckeyOpInit;
  u->mrs.mr[1] = l4_uint32_t(pa);
  u->mrs.mr[2] = l4_uint32_t(pa >> 32);
  u->mrs.mr[3] = size;
  l4_msgtag_t t = l4_ipc_call(key, u, l4_msgtag(0, 4, 0, 0), L4_IPC_NEVER);
  if (t.has_error()) return int(l4_error(t));
  return t.label() < 0 ? int(t.label()) : 0;
}
