// The two client calls of the packed device message: tvm_call to any tvm
// server, tvm_op_dev to an open device session. Both send the header,
// length and data, offer one fresh slot per selector of the request, and
// put the reply back into the caller's buffer.
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <l4/sys/task.h>
#include <l4/util/util.h>
#include <string.h>
#include <tvm_dev_msg.h>
#include <tvm_object.h>

#include "dev_msg_wire.h"
#include "dev_pck_fields.h"
#include "tvm_log.h"

using namespace taskvm;

namespace {

constexpr unsigned kFiveSeconds = 5000000;

enum class Kind { Call, Dev };

// Gives the slots back. A capability may have arrived in one: it is
// unmapped first, so a freed slot never keeps it for the next user.
int release_all(dev_pck *msg, unsigned from, unsigned to) {
  unsigned long sel[DEV_MSG_MAX_SELECTORS];
  for (unsigned k = from; k < to; ++k) {
    sel[k - from] = pck_sel(*msg, k);
    l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(sel[k - from], 0, L4_CAP_FPAGE_RWSD), L4_FP_ALL_SPACES);
  }
  return release_src(static_cast<unsigned char>(to - from), sel);
}

// Offers the slots as receive windows, ended by an empty word.
void offer_windows(l4_utcb_t *u, dev_pck const &msg, unsigned n, Kind kind) {
  u->brs.bdr &= ~0xFFFFFUL;
  unsigned br = 0;
  for (unsigned k = 0; k < n; ++k) {
    l4_cap_idx_t slot = pck_sel(msg, k);
    if (kind == Kind::Call) {
      u->brs.br[br++] = L4_ITEM_MAP;
      u->brs.br[br++] = l4_obj_fpage(slot, 0, L4_CAP_FPAGE_RWSD).raw;
    } else {
      u->brs.br[br++] = slot | L4_RCV_ITEM_SINGLE_CAP | L4_ITEM_MAP;
    }
  }
  u->brs.br[br] = 0;
}

l4_timeout_t timeouts(Kind kind, int timeout) {
  if (!timeout) return L4_IPC_NEVER;
  l4_timeout_s five = l4util_micros2l4to(kFiveSeconds);
  return l4_timeout(kind == Kind::Call ? five : L4_IPC_TIMEOUT_NEVER, five);
}

int send(Kind kind, unsigned long dest, dev_pck *msg, int timeout) {
  bool const dev = kind == Kind::Dev;
  char const *fn = dev ? "tvm_op_dev" : "tvm_call";
  if (!msg) {
    if (dev) TVM_ERR_IN(fn, " dev_msg = NULL  \n");
    return -4;
  }
  unsigned n = pck_count(*msg);
  unsigned len = pck_len(*msg);
  if (!dev && l4_is_invalid_cap(dest)) {
    TVM_ERR_IN(fn, "sel_obj_pt is valid \n");
    return -34;
  }
  if (!pck_fits(n, len)) {
    if (dev) {
      TVM_ERR_IN(fn, " input parameter too large \n");
      return -4;
    }
    TVM_LOG(2, " Sent data is too large  data count  = %x \n", 4 * n + len + 2);
    TVM_ERR_IN(fn, "Sent data is too large  \n");
    return -2;
  }
  if (dev) {
    int r = tvm_lookup(dest);
    if (r != 0) {
      TVM_ERR_IN(fn, "  sel_obj_dev_op is not  already  error = %d \n", r);
      return -342;
    }
  }

  // The caller's selectors are not sent: each names a fresh slot that may
  // receive one capability of the reply.
  for (unsigned k = 0; k < n; ++k) {
    l4_cap_idx_t slot = l4re_util_cap_alloc();
    if (l4_is_invalid_cap(slot)) {
      TVM_ERR_IN(fn, " no free capability slot \n");
      release_all(msg, 0, k);
      return -2;
    }
    pck_set_sel(*msg, k, uint32_t(slot));
  }

  l4_utcb_t *u = l4_utcb();
  unsigned words = wire_put(u, msg->b[0], uint8_t(len), &msg->b[pck_data_at(n)]);
  offer_windows(u, *msg, n, kind);
  l4_msgtag_t tag = l4_ipc_call(dest, u, l4_msgtag(0, words, 0, 0), timeouts(kind, timeout));

  if (l4_msgtag_has_error(tag)) {
    unsigned code = unsigned(l4_ipc_error(tag, u));
    release_all(msg, 0, n);
    if (timeout && code == L4_IPC_RETIMEOUT) {
      if (dev)
        TVM_ERR_IN(fn, " Sent message is timeout :error = %d \n", code);
      else
        TVM_ERR_IN(fn, "Sent message is timeout :error = %d \n", code);
      return -1;
    }
    if (timeout)
      TVM_ERR_IN(fn, " Sent message is error :error = %d \n", code);
    else
      TVM_ERR_IN(fn, " Sent message is error:error = %d \n", code);
    return -2;
  }

  // A server refusing a tvm_call answers with a non-zero label: nothing in
  // the message is a reply. (Device sessions carry their own status in the
  // data, whatever the label.)
  if (!dev && l4_msgtag_label(tag) != 0) {
    TVM_ERR_IN(fn, " Sent message is refused :label = %ld \n", long(l4_msgtag_label(tag)));
    release_all(msg, 0, n);
    return -2;
  }

  unsigned got_words = l4_msgtag_words(tag);
  uint8_t header = wire_byte(u, 0, got_words);
  unsigned m = header & DEV_MSG_COUNT_MASK;
  unsigned rlen = wire_byte(u, 1, got_words);
  unsigned arrived = l4_msgtag_items(tag);
  // tvm_reply's refusal (0x0A without the reply flag, no data, nothing
  // carried) answers no request, whatever the caller asked for.
  if (header == kRefusalHeader && rlen == 0 && arrived == 0) {
    TVM_ERR_IN(fn, " Sent message is refused :header = %x \n", unsigned(header));
    release_all(msg, 0, n);
    return -4;
  }
  if (!pck_fits(m, rlen)) {
    TVM_ERR_IN(fn, " output parameter too large \n");
    release_all(msg, 0, n);
    return -4;
  }
  // The data leaves the registers first: giving slots back overwrites them.
  uint8_t data[DEV_PCK_SIZE];
  wire_get_data(u, got_words, rlen, data);
  if (n > m) {
    release_all(msg, m, n);
    n = m;
  }
  // The header names the capabilities; only the items that arrived are
  // real (a refusal's 0x0A header names ten and carries none).
  if (arrived < n) {
    TVM_ERR_IN(fn, " reply names %u capabilities, %u arrived \n", n, arrived);
    release_all(msg, 0, n);
    return -4;
  }
  memcpy(&msg->b[pck_data_at(n)], data, rlen);
  msg->b[pck_len_at(n)] = uint8_t(rlen);
  msg->b[0] = uint8_t(DEV_MSG_FLAG_REPLY | n);
  return 0;
}

}  // namespace

extern "C" {

int tvm_call(unsigned long dest, dev_pck *msg, int timeout) { return send(Kind::Call, dest, msg, timeout); }

int tvm_op_dev(unsigned long dev_op, dev_pck *msg, int timeout) {
  return send(Kind::Dev, dev_op, msg, timeout);
}

int release_src(unsigned char count, unsigned long *sel) {
  if (!sel) return 0;
  for (unsigned k = 0; k < count; ++k) l4re_util_cap_free(sel[k]);
  return 0;
}

}  // extern "C"
