#include "client_call.h"

#include <l4/host/phys_mem.h>
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <string.h>

#include <vector>

#include "nq_protocol.h"
#include "nw_control_protocol.h"
#include "optee_msg_record.h"

namespace nw_client {
namespace {

constexpr uint64_t kPool = 0x32000000;
constexpr uint32_t kPoolSize = 0x100000;
constexpr uint32_t kBuffers = 0x1000;  // memory parameters from here on
static_assert(kPoolSize - kBuffers >= NW_CLIENT_MAX_MEMORY, "the pool holds every call's memory");

// The open's two leading parameters: value inputs with the meta flag.
constexpr uint64_t kMetaValueIn = 0x101;
constexpr uint32_t kPublicLogin = 0;

struct Msg_param {
  uint64_t attr, a, b, c;
};
static_assert(sizeof(Msg_param) == 32, "message parameter layout");
static_assert(sizeof(optee_msg_record) + 6 * sizeof(Msg_param) <= kBuffers, "the record fits before the buffers");

uint8_t *pool = nullptr;

bool control(std::vector<l4_uint32_t> const &w) {
  l4_utcb_t *u = l4_utcb();
  for (size_t i = 0; i < w.size(); ++i) u->mrs.mr[i] = w[i];
  l4_msgtag_t t =
      l4_ipc_call(l4re_env_get_cap("nw_control"), u, l4_msgtag(0, unsigned(w.size()), 0, 0), L4_IPC_NEVER);
  return !l4_msgtag_has_error(t) && l4_msgtag_label(t) == 0;
}

// Posts the record of size bytes at the pool's start; true once echoed.
bool post(uint32_t size) {
  uint64_t const v[5] = {NQ_CLIENT_API, NQ_CLIENT_API_ZTA_MSG, kPool, size, 0};
  std::vector<l4_uint32_t> w = {NW_CTL_POST, 1};
  for (uint64_t x : v) {
    w.push_back(l4_uint32_t(x));
    w.push_back(l4_uint32_t(x >> 32));
  }
  return control(w);
}

}  // namespace

bool attach() {
  if (!control({NW_CTL_WAIT_READY})) return false;
  if (!control({NW_CTL_REGISTER_POOL, l4_uint32_t(kPool), l4_uint32_t(kPool >> 32), kPoolSize})) return false;
  pool = static_cast<uint8_t *>(L4Re::Host::phys_mem_map(kPool, kPoolSize));
  return pool != nullptr;
}

void call(nw_client_request const &r, uint8_t const *input, nw_client_answer *answer, std::string *out) {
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
        memcpy(pool + offset, input, q.size);
        input += q.size;
      } else {
        memset(pool + offset, 0, q.size);
      }
      p.push_back({q.type, kPool + offset, q.size, 0});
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
  memcpy(pool, &rec, sizeof rec);
  if (!p.empty()) memcpy(pool + sizeof rec, p.data(), p.size() * sizeof(Msg_param));
  if (!post(uint32_t(sizeof rec + p.size() * sizeof(Msg_param)))) {
    answer->status = NW_CLIENT_TEE_UNREACHABLE;
    return;
  }
  memcpy(&rec, pool, sizeof rec);
  answer->ret = rec.ret;
  answer->origin = rec.ret_origin;
  answer->session = rec.session;
  size_t first = r.cmd == NW_CLIENT_OPEN ? 2 : 0;
  for (uint32_t i = 0; i < r.num_params; ++i) {
    Msg_param back;
    memcpy(&back, pool + sizeof rec + (first + i) * sizeof back, sizeof back);
    nw_client_param &a = answer->params[i];
    a.type = r.params[i].type;
    if (nw_param_is_memory(a.type)) {
      // The TA reports the size it wrote or needs; only the buffer's
      // bytes come back.
      a.size = uint32_t(back.b);
      if (nw_param_carries_out(a.type) && rec.ret == 0) {
        uint32_t n = a.size < r.params[i].size ? a.size : r.params[i].size;
        out->append(reinterpret_cast<char const *>(pool + at[i]), n);
        a.a = n;
      }
    } else {
      a.a = back.a;
      a.b = back.b;
    }
  }
}

}  // namespace nw_client
