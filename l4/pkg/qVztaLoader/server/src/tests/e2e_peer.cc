// The normal world's client for the end-to-end test: it writes client
// messages in the public OP-TEE layout into the parameter pool, has the
// driver simulator post them to the gate (0x43/0) and writes what came
// back, one line per call, to the file named by argv[1]:
//   NAME ret origin session [out-size out-bytes(hex) value-a value-b]
#include <l4/host/phys_mem.h>
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "nq_protocol.h"
#include "nw_control_protocol.h"
#include "optee_msg_record.h"

namespace {

constexpr uint64_t kPool = 0x32000000;
constexpr uint32_t kPoolSize = 0x10000;
constexpr uint32_t kIn = 0x1000, kOut = 0x2000;  // buffer offsets in the pool

// The TAs of the build's boot modules, by their built-in test UUIDs.
uint8_t const kTestZta[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0x80};
uint8_t const kMismatch[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0x83};

struct Param {
  uint64_t attr, a, b, c;
};
static_assert(sizeof(Param) == 32, "parameter layout");

uint8_t *pool = nullptr;
FILE *out = nullptr;

bool control(std::vector<l4_uint32_t> const &w) {
  l4_utcb_t *u = l4_utcb();
  for (size_t i = 0; i < w.size(); ++i) u->mrs.mr[i] = w[i];
  l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("nw_control"), u, l4_msgtag(0, unsigned(w.size()), 0, 0),
                              L4_IPC_NEVER);
  return !l4_msgtag_has_error(t) && l4_msgtag_label(t) == 0;
}

// Writes the record, posts it and waits for its echo.
bool post(optee_msg_record const &r, std::vector<Param> const &p) {
  memcpy(pool, &r, sizeof r);
  if (!p.empty()) memcpy(pool + sizeof r, p.data(), p.size() * sizeof(Param));
  uint32_t size = uint32_t(sizeof r + p.size() * sizeof(Param));
  uint64_t const v[5] = {NQ_CLIENT_API, NQ_CLIENT_API_ZTA_MSG, kPool, size, 0};
  std::vector<l4_uint32_t> w = {NW_CTL_POST, 1};
  for (uint64_t x : v) {
    w.push_back(l4_uint32_t(x));
    w.push_back(l4_uint32_t(x >> 32));
  }
  return control(w);
}

optee_msg_record header(uint32_t cmd, uint32_t func, uint32_t session, uint32_t n) {
  optee_msg_record r{};
  r.cmd = cmd;
  r.func = func;
  r.session = session;
  r.ret = OPTEE_RESULT_NOT_CARRIED_OUT;
  r.num_params = n;
  return r;
}

optee_msg_record result() {
  optee_msg_record r;
  memcpy(&r, pool, sizeof r);
  return r;
}

void line(char const *name, optee_msg_record const &r, std::string const &more = "") {
  fprintf(out, "%s %x %u %x%s\n", name, r.ret, r.ret_origin, r.session, more.c_str());
  fflush(out);
}

// Open session to a TA with the public login; the session (0 on failure).
uint32_t open(char const *name, uint8_t const uuid[16]) {
  Param ta{0x101, 0, 0, 0}, who{0x101, 0, 0, 0};
  memcpy(&ta.a, uuid, 16);  // value a then b: the UUID's octets in order
  if (!post(header(0, 0, 0, 2), {ta, who})) return 0;
  optee_msg_record r = result();
  line(name, r);
  return r.ret == 0 ? r.session : 0;
}

void close(char const *name, uint32_t session) {
  if (!post(header(2, 0, session, 0), {})) return;
  line(name, result());
}

void invoke(char const *name, uint32_t session, uint32_t func) {
  if (!post(header(1, func, session, 0), {})) return;
  line(name, result());
}

// The echo command: bytes in, reversed bytes out, a value out.
void echo(char const *name, uint32_t session) {
  char const text[] = "vendor";
  memcpy(pool + kIn, text, 6);
  memset(pool + kOut, 0xEE, 8);
  std::vector<Param> p = {{9, kPool + kIn, 6, 0}, {10, kPool + kOut, 8, 0}, {2, 0x55, 0x66, 0}};
  if (!post(header(1, 1, session, 3), p)) return;
  optee_msg_record r = result();
  Param back[3];
  memcpy(back, pool + sizeof r, sizeof back);
  char more[96];
  snprintf(more, sizeof more, " %llu %.8s %llx %llx", (unsigned long long)back[1].b,
           reinterpret_cast<char const *>(pool + kOut), (unsigned long long)back[2].a,
           (unsigned long long)back[2].b);
  line(name, r, more);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 1;
  out = fopen(argv[1], "w");
  if (!out) return 2;
  if (!control({NW_CTL_WAIT_READY})) return 3;
  if (!control({NW_CTL_REGISTER_POOL, l4_uint32_t(kPool), l4_uint32_t(kPool >> 32), kPoolSize}))
    return 4;
  pool = static_cast<uint8_t *>(L4Re::Host::phys_mem_map(kPool, kPoolSize));
  if (!pool) return 5;

  uint32_t s1 = open("open1", kTestZta);
  echo("echo", s1);
  uint32_t s2 = open("open2", kTestZta);
  close("close1", s1);
  close("close2", s2);  // the last one: the TA quits
  uint32_t s3 = open("open3", kTestZta);
  invoke("crash", s3, 2);
  close("close3", s3);
  uint32_t s4 = open("open4", kTestZta);
  invoke("ignore", s4, 3);
  close("close4", s4);  // the TA does not quit: killed after the wait
  open("mismatch", kMismatch);
  fclose(out);
  return 0;
}
