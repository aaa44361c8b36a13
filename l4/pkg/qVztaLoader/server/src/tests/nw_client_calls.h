// The normal world's side of a client call, shared by the end-to-end peer
// and the end-to-end benchmark: client messages in the public record layout
// written into the parameter pool, posted to the gate (0x43/0) through the
// driver simulator's control object, and read back once echoed.
#ifndef ZTA_NW_CLIENT_CALLS_H
#define ZTA_NW_CLIENT_CALLS_H

#include <l4/host/phys_mem.h>
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <string.h>

#include <vector>

#include "nq_protocol.h"
#include "nw_control_protocol.h"
#include "optee_msg_record.h"

namespace zta_nw {

constexpr uint64_t kPool = 0x32000000;
constexpr uint32_t kPoolSize = 0x10000;

// The TAs of the build's boot modules, by their built-in test UUIDs.
uint8_t const kTestZta[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0x80};
uint8_t const kMismatch[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0x83};
uint8_t const kTestZtaClient[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0x81};
uint8_t const kTestZtaTa2ta[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0x86};

struct Param {
  uint64_t attr, a, b, c;
};
static_assert(sizeof(Param) == 32, "parameter layout");

inline uint8_t *&pool() {
  static uint8_t *p = nullptr;
  return p;
}

inline bool control(std::vector<l4_uint32_t> const &w) {
  l4_utcb_t *u = l4_utcb();
  for (size_t i = 0; i < w.size(); ++i) u->mrs.mr[i] = w[i];
  l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("nw_control"), u, l4_msgtag(0, unsigned(w.size()), 0, 0),
                              L4_IPC_NEVER);
  return !l4_msgtag_has_error(t) && l4_msgtag_label(t) == 0;
}

// Waits until the TEE is up, registers the pool and maps it.
inline bool attach() {
  if (!control({NW_CTL_WAIT_READY})) return false;
  if (!control({NW_CTL_REGISTER_POOL, l4_uint32_t(kPool), l4_uint32_t(kPool >> 32), kPoolSize})) return false;
  pool() = static_cast<uint8_t *>(L4Re::Host::phys_mem_map(kPool, kPoolSize));
  return pool() != nullptr;
}

// Writes the record, posts it and waits for its echo.
inline bool post(optee_msg_record const &r, std::vector<Param> const &p) {
  memcpy(pool(), &r, sizeof r);
  if (!p.empty()) memcpy(pool() + sizeof r, p.data(), p.size() * sizeof(Param));
  uint32_t size = uint32_t(sizeof r + p.size() * sizeof(Param));
  uint64_t const v[5] = {NQ_CLIENT_API, NQ_CLIENT_API_ZTA_MSG, kPool, size, 0};
  std::vector<l4_uint32_t> w = {NW_CTL_POST, 1};
  for (uint64_t x : v) {
    w.push_back(l4_uint32_t(x));
    w.push_back(l4_uint32_t(x >> 32));
  }
  return control(w);
}

inline optee_msg_record header(uint32_t cmd, uint32_t func, uint32_t session, uint32_t n) {
  optee_msg_record r{};
  r.cmd = cmd;
  r.func = func;
  r.session = session;
  r.ret = OPTEE_RESULT_NOT_CARRIED_OUT;
  r.num_params = n;
  return r;
}

inline optee_msg_record result() {
  optee_msg_record r;
  memcpy(&r, pool(), sizeof r);
  return r;
}

// Open session with the public login; the echoed record.
inline optee_msg_record open(uint8_t const uuid[16]) {
  Param ta{0x101, 0, 0, 0}, who{0x101, 0, 0, 0};
  memcpy(&ta.a, uuid, 16);  // value a then b: the UUID's octets in order
  if (!post(header(0, 0, 0, 2), {ta, who})) return header(0, 0, 0, 0);
  return result();
}

}  // namespace zta_nw

#endif
