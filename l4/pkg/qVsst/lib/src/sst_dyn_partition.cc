// The loader's calls on the dynamic-partition service "sst_dyn_creat".
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <l4/util/util.h>
#include <tvm_object.h>

#include <cstring>

#include "sst_client_priv.h"

namespace {

static_assert(sizeof(sst_uuid) == 16, "UUID in its memory layout");

constexpr uint32_t kMaxBoundMs = 3600000;  // an hour, as the loader's bounds

// Sends op, the UUID and the size, offering the given receive windows; a
// server that does not take the request, or answer it, within timeout_ms
// is not waited for longer.
long dyn_call(uint32_t op, const sst_uuid *uuid, uint32_t size, l4_cap_idx_t const *slots, unsigned nslots,
              uint32_t timeout_ms) {
  l4_cap_idx_t gate = l4re_env_get_cap("sst_dyn_creat");
  if (l4_is_invalid_cap(gate) || tvm_lookup(gate) != 0) {
    SST_ERR("get cap sst dyn creat failed.");
    return -1;
  }
  uint32_t words[4];
  std::memcpy(words, uuid, sizeof words);
  l4_utcb_t *u = l4_utcb();
  l4_umword_t *mr = l4_utcb_mr_u(u)->mr;
  mr[0] = op;
  for (int i = 0; i < 4; ++i) mr[1 + i] = words[i];
  mr[5] = size;
  l4_buf_regs_t *br = l4_utcb_br_u(u);
  br->bdr = 0;
  for (unsigned i = 0; i < nslots; ++i) {
    br->br[2 * i] = L4_ITEM_MAP;
    br->br[2 * i + 1] = l4_obj_fpage(slots[i], 0, L4_CAP_FPAGE_RWSD).raw;
  }
  br->br[2 * nslots] = 0;
  if (timeout_ms == 0) timeout_ms = 1;
  if (timeout_ms > kMaxBoundMs) timeout_ms = kMaxBoundMs;
  l4_timeout_s bound = l4util_micros2l4to(uint64_t(timeout_ms) * 1000u);
  l4_msgtag_t tag = l4_ipc_call(gate, u, l4_msgtag(0, 6, 0, 0), l4_timeout(bound, bound));
  long r = l4_error_u(tag, u);  // an IPC error gives -2000 - code
  if (tag.has_error() && (l4_ipc_error(tag, u) == L4_IPC_SETIMEOUT || l4_ipc_error(tag, u) == L4_IPC_RETIMEOUT))
    SST_ERR("sst_dyn_creat did not answer within %u ms.", unsigned(timeout_ms));
  else if (r != 0)
    SST_ERR("call server failed.");
  return r;
}

}  // namespace

extern "C" {

int alloc_sst_cap(const sst_uuid *uuid, uint32_t rpmb_size, unsigned long file_slot, unsigned long rpmb_slot,
                  uint32_t timeout_ms) {
  if (!uuid) return -1;
  uint32_t size = (rpmb_size + 255u) & ~255u;
  if (size < rpmb_size) {
    SST_ERR("rpmb size %#x too large.", rpmb_size);
    return -1;
  }
  l4_cap_idx_t slots[2] = {file_slot, rpmb_slot};
  return int(dyn_call(SST_DYN_OP_ALLOC, uuid, size, slots, 2, timeout_ms));
}

void free_sst_cap(const sst_uuid *uuid, uint32_t timeout_ms) {
  if (uuid) dyn_call(SST_DYN_OP_FREE, uuid, 0, nullptr, 0, timeout_ms);
}

}  // extern "C"
