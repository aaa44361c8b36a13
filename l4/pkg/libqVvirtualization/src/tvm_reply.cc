// The server loop of the packed device message: one request at a time to
// the handler, its answer back with one map item per selector.
#include <l4/sys/ipc.h>
#include <tvm_dev_msg.h>

#include <cstdlib>
#include <memory>

#include "dev_msg_wire.h"
#include "dev_pck_fields.h"
#include "tvm_log.h"

using namespace taskvm;

namespace {

// One word: header 0x0A, no data, no items.
l4_msgtag_t refusal(l4_utcb_t *u) {
  u->mrs.mr[0] = kRefusalHeader;
  return l4_msgtag(0, 1, 0, 0);
}

// Unpacks the request in the registers into p; false when it claims more
// than the packed form holds.
bool take_request(l4_utcb_t *u, l4_msgtag_t tag, dev_pck &p) {
  unsigned words = l4_msgtag_words(tag);
  uint8_t header = wire_byte(u, 0, words);
  unsigned n = header & DEV_MSG_COUNT_MASK;
  unsigned len = wire_byte(u, 1, words);
  if (!pck_fits(n, len)) return false;
  wire_get_data(u, words, len, &p.b[pck_data_at(n)]);
  p.b[pck_len_at(n)] = uint8_t(len);
  p.b[0] = uint8_t(header | DEV_MSG_FLAG_REPLY);
  return true;
}

l4_msgtag_t put_answer(l4_utcb_t *u, dev_pck const &p) {
  unsigned m = pck_count(p);
  unsigned len = pck_len(p);
  if (!pck_fits(m, len)) {
    TVM_ERR_IN("tvm_reply", "  Reply data is too large  \n");
    return refusal(u);
  }
  unsigned words = wire_put(u, uint8_t(p.b[0] | DEV_MSG_FLAG_REPLY), uint8_t(len), &p.b[pck_data_at(m)]);
  unsigned items = 0;
  // An item that would end past message byte 252 is left out.
  for (unsigned k = 0; k < m && words + 2 * k + 2 <= kWireWords; ++k, ++items)
    wire_put_map_item(u, words + 2 * k, pck_sel(p, k));
  return l4_msgtag(0, words, items, 0);
}

}  // namespace

extern "C" int tvm_reply(tvm_reply_handler handler) {
  TVM_LOG(2, "Reply message \n");
  std::unique_ptr<dev_pck, decltype(&std::free)> buf(static_cast<dev_pck *>(std::calloc(1, sizeof(dev_pck))),
                                                      &std::free);
  if (!buf || !handler) {
    TVM_ERR("Error :Ptm pointer = NULL\n");
    return -1;
  }
  l4_utcb_t *u = l4_utcb();
  l4_umword_t label = 0;
  l4_msgtag_t tag = l4_ipc_wait(u, &label, L4_IPC_NEVER);
  for (;;) {
    while (l4_msgtag_has_error(tag)) {
      TVM_ERR("Reply loop: error: %x \n", unsigned(l4_ipc_error(tag, u)));
      tag = l4_ipc_wait(u, &label, L4_IPC_NEVER);
    }
    l4_msgtag_t answer;
    if (take_request(u, tag, *buf)) {
      unsigned long sender = label >> 2;
      handler(&sender, buf.get());
      answer = put_answer(u, *buf);
    } else {
      // Copying it would run past the buffer.
      TVM_ERR("  Request data is too large  \n");
      answer = refusal(u);
    }
    tag = l4_ipc_reply_and_wait(u, answer, &label, L4_IPC_NEVER);
  }
}
