// Named capabilities and byte-message calls for driver TAs.
#include "qv_sys_io.h"

#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <l4/sys/utcb.h>
#include <l4/util/util.h>
#include <string.h>

namespace {

constexpr unsigned kHeader = 2;
constexpr unsigned kMaxBytes = 63 * 4;

l4_timeout_t timeout_of(int ms) {
  if (ms < 0) return L4_IPC_NEVER;
  l4_timeout_s t = ms == 0 ? L4_IPC_TIMEOUT_0 : l4util_micros2l4to(unsigned(ms) * 1000u);
  // Send and receive each get the full time, so a call with 100 ms can last close to 200 ms.
  return l4_timeout(t, t);
}

}  // namespace

extern "C" int qv_sys_cap_get(const char *name, l4_cap_idx_t *cap) {
  if (!name || !cap) return -L4_EINVAL;
  l4_cap_idx_t c = l4re_env_get_cap(name);
  if (l4_is_invalid_cap(c)) return -L4_ENOENT;
  *cap = c;
  return 0;
}

extern "C" int qv_sys_ipc_call(l4_cap_idx_t cap, void *msg, int timeout_ms, unsigned len) {
  // The limit leaves room for the two leading bytes: 252 - 2 = 250 payload bytes at most, which
  // fill 63 words exactly.
  if (!msg || len > kMaxBytes - kHeader) return -L4_EINVAL;
  unsigned bytes = len + kHeader;
  unsigned words = (bytes + 3) / 4;
  auto *b = static_cast<l4_uint8_t *>(msg);
  l4_msg_regs_t *mr = l4_utcb_mr();
  for (unsigned w = 0; w < words; ++w) {
    l4_uint32_t v = 0;
    for (unsigned i = 0; i < 4 && w * 4 + i < bytes; ++i) v |= l4_uint32_t(b[w * 4 + i]) << (8 * i);
    mr->mr[w] = v;
  }
  l4_msgtag_t tag = l4_ipc_call(cap, l4_utcb(), l4_msgtag(0, words, 0, 0), timeout_of(timeout_ms));
  // A failed exchange or a nonzero label returns before the copy back, so msg still holds what was
  // sent.
  long err = l4_error(tag);
  if (err != 0) return int(err);
  unsigned got = l4_msgtag_words(tag);
  // A short reply leaves the tail of msg as sent: with len 6 two words travel, and a one-word
  // reply replaces only bytes 0 to 3.
  for (unsigned w = 0; w < words && w < got; ++w) {
    l4_uint32_t v = l4_uint32_t(mr->mr[w]);
    for (unsigned i = 0; i < 4 && w * 4 + i < bytes; ++i) b[w * 4 + i] = l4_uint8_t(v >> (8 * i));
  }
  return 0;
}
