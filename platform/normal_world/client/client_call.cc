#include "client_call.h"

#include <l4/host/phys_mem.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <l4/sys/task.h>
#include <stddef.h>
#include <string.h>

#include <vector>

#include "nw_control_protocol.h"
#include "optee_msg_record.h"

namespace nw_client {
namespace {

constexpr uint32_t kBuffers = kRecordPage;  // a part's memory parameters from here on

// Where part begins in the pool: the parts of calls first, then the
// record pages of the close parts.
uint32_t part_offset(unsigned part) {
  return part < kCallParts ? part * kPartSize : kCallParts * kPartSize + (part - kCallParts) * kRecordPage;
}

// The open's two leading parameters: value inputs with the meta flag.
constexpr uint64_t kMetaValueIn = 0x101;
constexpr uint32_t kPublicLogin = 0;

struct Msg_param {
  uint64_t attr, a, b, c;
};
static_assert(sizeof(Msg_param) == 32, "message parameter layout");
static_assert(sizeof(optee_msg_record) + 6 * sizeof(Msg_param) <= kBuffers, "the record fits before the buffers");

uint8_t *pool = nullptr;
l4_cap_idx_t channel[kParts];

bool control(l4_cap_idx_t gate, std::vector<l4_uint32_t> const &w) {
  l4_utcb_t *u = l4_utcb();
  for (size_t i = 0; i < w.size(); ++i) u->mrs.mr[i] = w[i];
  l4_msgtag_t t = l4_ipc_call(gate, u, l4_msgtag(0, unsigned(w.size()), 0, 0), L4_IPC_NEVER);
  return !l4_msgtag_has_error(t) && l4_msgtag_label(t) == 0;
}

// A channel of its own to the driver, or the invalid capability.
l4_cap_idx_t open_channel(l4_cap_idx_t control_gate) {
  l4_cap_idx_t c = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(c)) return c;
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = NW_CTL_OPEN_CHANNEL;
  u->brs.bdr = 0;
  u->brs.br[0] = c | L4_RCV_ITEM_SINGLE_CAP | L4_ITEM_MAP;
  l4_msgtag_t t = l4_ipc_call(control_gate, u, l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
  u->brs.br[0] = 0;
  if (l4_msgtag_has_error(t) || l4_msgtag_label(t) != 0 ||
      l4_msgtag_label(l4_task_cap_valid(L4RE_THIS_TASK_CAP, c)) != 1) {
    l4re_util_cap_free(c);
    return L4_INVALID_CAP;
  }
  return c;
}

}  // namespace

bool attach() {
  l4_cap_idx_t control_gate = l4re_env_get_cap("nw_control");
  if (!control(control_gate, {NW_CTL_WAIT_READY})) return false;
  if (!control(control_gate, {NW_CTL_REGISTER_POOL, l4_uint32_t(kPool), l4_uint32_t(kPool >> 32), kPoolSize}))
    return false;
  for (l4_cap_idx_t &c : channel)
    if (l4_is_invalid_cap(c = open_channel(control_gate))) return false;
  pool = static_cast<uint8_t *>(L4Re::Host::phys_mem_map(kPool, kPoolSize));
  return pool != nullptr;
}

void mark_client_gone(unsigned part) {
  optee_msg_set_mark(pool + part_offset(part), OPTEE_CLIENT_GONE);
}

void call(unsigned part, nw_client_request const &r, uint8_t const *input, nw_client_answer *answer,
          std::string *out, std::atomic<bool> const *client_gone) {
  uint8_t *mine = pool + part_offset(part);
  uint64_t mine_pa = kPool + part_offset(part);
  *answer = nw_client_answer{};
  answer->status = NW_CLIENT_CARRIED_OUT;
  std::vector<Msg_param> p;
  if (r.cmd == NW_CLIENT_OPEN) {
    Msg_param ta{kMetaValueIn, 0, 0, 0}, who{kMetaValueIn, 0, 0, kPublicLogin};
    memcpy(&ta.a, r.uuid, 16);  // value a then b: the UUID's octets in order
    p = {ta, who};
  }
  // Memory parameters get consecutive ranges of the buffer space; input
  // bytes are copied in, output buffers start zeroed.
  uint32_t offset = kBuffers;
  std::vector<uint32_t> at(r.num_params, 0);
  for (uint32_t i = 0; i < r.num_params; ++i) {
    nw_client_param const &q = r.params[i];
    if (nw_param_is_memory(q.type)) {
      at[i] = offset;
      if (nw_param_carries_in(q.type)) {
        memcpy(mine + offset, input, q.size);
        input += q.size;
      } else {
        memset(mine + offset, 0, q.size);
      }
      p.push_back({q.type, mine_pa + offset, q.size, 0});
      offset += q.size;
    } else {
      p.push_back({q.type, q.a, q.b, 0});
    }
  }
  optee_msg_record rec{};
  rec.cmd = r.cmd;
  rec.func = r.func;
  rec.session = r.session;
  rec.ret = OPTEE_RESULT_NOT_CARRIED_OUT;
  rec.num_params = uint32_t(p.size());
  // The client's mark is written only as a whole word, here as by
  // mark_client_gone at any time: one that came before is written again.
  optee_msg_copy_head_but_mark(mine, &rec);
  optee_msg_set_mark(mine, 0);
  if (!p.empty()) memcpy(mine + sizeof rec, p.data(), p.size() * sizeof(Msg_param));
  if (client_gone && client_gone->load()) mark_client_gone(part);
  uint32_t size = uint32_t(sizeof rec + p.size() * sizeof(Msg_param));
  if (!control(channel[part], {NW_CTL_CLIENT_MESSAGE, l4_uint32_t(mine_pa), l4_uint32_t(mine_pa >> 32), size})) {
    answer->status = NW_CLIENT_TEE_UNREACHABLE;
    return;
  }
  optee_msg_copy_head_but_mark(&rec, mine);
  answer->ret = rec.ret;
  answer->origin = rec.ret_origin;
  answer->session = rec.session;
  size_t first = r.cmd == NW_CLIENT_OPEN ? 2 : 0;
  for (uint32_t i = 0; i < r.num_params; ++i) {
    Msg_param back;
    memcpy(&back, mine + sizeof rec + (first + i) * sizeof back, sizeof back);
    nw_client_param &a = answer->params[i];
    a.type = r.params[i].type;
    if (nw_param_is_memory(a.type)) {
      // The TA reports the size it wrote or needs; only the buffer's
      // bytes come back.
      a.size = uint32_t(back.b);
      if (nw_param_carries_out(a.type) && rec.ret == 0) {
        uint32_t n = a.size < r.params[i].size ? a.size : r.params[i].size;
        out->append(reinterpret_cast<char const *>(mine + at[i]), n);
        a.a = n;
      }
    } else {
      a.a = back.a;
      a.b = back.b;
    }
  }
}

}  // namespace nw_client
