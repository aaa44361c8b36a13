/*
 * Talks to the TZ_key server by IPC, with the operation code in message register 0 and its
 * arguments in the registers after it. Initialisation is one call. Both key fetches open a
 * Session, run one operation on it and copy the key out of the page shared with the server. The
 * Session's destructor ends the session on every return path, so the key must be copied out before
 * the function returns.
 */
#include "libkey.h"

#include <l4/re/c/rm.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/err.h>
#include <l4/sys/ipc.h>

#include <cstring>

namespace {
// TZ_key: initialisation (page address low, high, size), sessions with a
// shared page, keys by index and keys derived by label.
constexpr l4_umword_t kSeckeyOpInit = 1;
constexpr l4_umword_t kSeckeyOpOpen = 2;
constexpr l4_umword_t kSeckeyOpGetKey = 3;
constexpr l4_umword_t kSeckeyOpClose = 4;
constexpr l4_umword_t kSeckeyOpDerive = 5;
constexpr uint32_t kPageSize = 4096;
constexpr uint32_t kKeySize = 32;
constexpr uint32_t kRpmbKeyIndex = 1;  // the key material

// Only a negative label counts as failure here, whereas op() returns every non-zero label.
int call(l4_cap_idx_t key, unsigned words, l4_utcb_t *u) {
  l4_msgtag_t t = l4_ipc_call(key, u, l4_msgtag(0, words, 0, 0), L4_IPC_NEVER);
  if (t.has_error()) return int(l4_error(t));
  return t.label() < 0 ? int(t.label()) : 0;
}

// One session of TZ_key: its handle and its page, mapped here; ended (the
// page wiped, detached and given back) when it goes.
class Session {
 public:
  // A constructor cannot return a code, so each early return leaves the reason in err_; callers
  // must check error() before using page() or op().
  Session() {
    key_ = l4re_env_get_cap("TZ_key");
    if (l4_is_invalid_cap(key_)) {
      err_ = -L4_ENOENT;
      return;
    }
    slot_ = l4re_util_cap_alloc();
    if (l4_is_invalid_cap(slot_)) {
      err_ = -L4_ENOMEM;
      return;
    }
    l4_utcb_t *u = l4_utcb();
    l4_buf_regs_t *br = l4_utcb_br_u(u);
    br->bdr = 0;
    // Names slot_ as the place for the one capability the reply maps; it must be set before the
    // call, since the kernel reads it when the reply arrives.
    br->br[0] = slot_ | L4_RCV_ITEM_SINGLE_CAP | L4_ITEM_MAP;
    u->mrs.mr[0] = kSeckeyOpOpen;
    l4_msgtag_t t = l4_ipc_call(key_, u, l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
    if (t.has_error() || t.label() != 0 || t.words() < 1) {
      // A reply with label 0 but no word carries no handle and becomes -L4_EIO.
      err_ = t.has_error() ? int(l4_error(t)) : t.label() ? int(t.label()) : -L4_EIO;
      return;
    }
    handle_ = l4_uint32_t(u->mrs.mr[0]);
    // Set before the attach, so that the destructor still closes the session when attaching the
    // page fails.
    open_ = true;
    void *p = nullptr;
    // The last argument is the alignment as a power of two: 2^12 = 4096, one page.
    if (l4re_rm_attach(&p, kPageSize, L4RE_RM_SEARCH_ADDR, slot_, 0, 12) != 0) {
      err_ = -L4_ENOMEM;
      return;
    }
    page_ = static_cast<uint8_t *>(p);
    err_ = 0;
  }
  // Each step checks its own state, so a half-built session is undone only as far as it got. The
  // wipe needs the page still attached.
  ~Session() {
    if (page_) {
      std::memset(page_, 0, kKeySize);
      l4re_rm_detach(page_);
    }
    if (open_) {
      l4_utcb_t *u = l4_utcb();
      u->mrs.mr[0] = kSeckeyOpClose;
      u->mrs.mr[1] = handle_;
      call(key_, 2, u);
    }
    if (l4_is_valid_cap(slot_)) l4re_util_cap_free_um(slot_);
  }
  Session(Session const &) = delete;
  Session &operator=(Session const &) = delete;

  int error() const { return err_; }
  uint8_t *page() const { return page_; }
  // One operation on the session with one argument; the answer word.
  int op(l4_umword_t op, l4_uint32_t arg, uint32_t *answer) {
    l4_utcb_t *u = l4_utcb();
    u->mrs.mr[0] = op;
    u->mrs.mr[1] = handle_;
    u->mrs.mr[2] = arg;
    l4_msgtag_t t = l4_ipc_call(key_, u, l4_msgtag(0, 3, 0, 0), L4_IPC_NEVER);
    if (t.has_error()) return int(l4_error(t));
    if (t.label() != 0) return int(t.label());
    // Without an answer word, register 0 could still hold the request's operation code.
    if (t.words() < 1) return -L4_EIO;
    *answer = l4_uint32_t(u->mrs.mr[0]);
    return 0;
  }

 private:
  l4_cap_idx_t key_ = L4_INVALID_CAP;
  l4_cap_idx_t slot_ = L4_INVALID_CAP;
  l4_uint32_t handle_ = 0;
  bool open_ = false;
  uint8_t *page_ = nullptr;
  // Starts as a failure; only a constructor that reaches its end sets 0.
  int err_ = -L4_EIO;
};

}  // namespace

extern "C" int qv_seckey_init(uint64_t pa, uint32_t size) {
  l4_cap_idx_t key = l4re_env_get_cap("TZ_key");
  if (l4_is_invalid_cap(key)) return -L4_ENOENT;
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = kSeckeyOpInit;
  // The address travels in two 32-bit halves: 0x123456000 goes as 0x23456000, then 0x1.
  u->mrs.mr[1] = l4_uint32_t(pa);
  u->mrs.mr[2] = l4_uint32_t(pa >> 32);
  u->mrs.mr[3] = size;
  l4_msgtag_t t = l4_ipc_call(key, u, l4_msgtag(0, 4, 0, 0), L4_IPC_NEVER);
  if (t.has_error()) return int(l4_error(t));
  return t.label() < 0 ? int(t.label()) : 0;
}

extern "C" int sst_get_key(int type, uint8_t *out, uint32_t len, int) {
  if (type != 1 || !out || len != kKeySize) return -L4_EINVAL;
  Session s;
  if (s.error() != 0) return s.error();
  uint32_t n = 0;
  int r = s.op(kSeckeyOpGetKey, kRpmbKeyIndex, &n);
  if (r != 0) return r;
  // The answer word is the key's length; any other length is refused before out is touched.
  if (n != kKeySize) return -L4_EIO;
  std::memcpy(out, s.page(), kKeySize);
  return 0;
}

extern "C" int sst_derive_key(const char *label, uint32_t label_len, uint8_t *out, uint32_t *len) {
  // label_len may fill the shared page exactly, and *len must offer room for 32 bytes.
  if (!label || !out || !len || *len < kKeySize || label_len > kPageSize) return -L4_EINVAL;
  Session s;
  if (s.error() != 0) return s.error();
  // The label goes in through the same page the key comes back in, so it must be written before
  // the operation and the key read after it.
  std::memcpy(s.page(), label, label_len);
  uint32_t n = 0;
  int r = s.op(kSeckeyOpDerive, label_len, &n);
  if (r != 0) return r;
  if (n != kKeySize) return -L4_EIO;
  std::memcpy(out, s.page(), kKeySize);
  *len = kKeySize;
  return 0;
}
