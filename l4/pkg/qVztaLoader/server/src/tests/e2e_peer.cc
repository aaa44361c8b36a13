// The normal world's client for the end-to-end test: it writes client
// messages in the public OP-TEE layout into the parameter pool, has the
// driver simulator post them to the gate (0x43/0) and writes what came
// back, one line per call, to the file named by argv[1]:
//   NAME ret origin session [out-size out-bytes(hex) value-a value-b]
// With "verified UUID" after it, it only opens, invokes and closes that TA;
// with "ta2ta" it drives test_zta_ta2ta's calls to test_zta; with "hostile
// UUID" it has test_zta_hostile (under that UUID) try to reach outside its
// task, called from the normal world and from test_zta_ta2ta. With
// "failing UUID..." it opens each TA once, a marker line on its standard
// output (the tasks' shared log) before each open and after the last, so
// that the lines each open logged can be told apart.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "drv_e2e_layout.h"
#include "nw_client_calls.h"
#include "tas/hostile_ta_cmds.h"
#include "tas/session_ta_cmds.h"
#include "tas/test_zta_cmds.h"

namespace {

using namespace zta_nw;

constexpr uint32_t kIn = 0x1000, kOut = 0x2000;  // buffer offsets in the pool

FILE *out = nullptr;

void line(char const *name, optee_msg_record const &r, std::string const &more = "") {
  fprintf(out, "%s %x %u %x%s\n", name, r.ret, r.ret_origin, r.session, more.c_str());
  fflush(out);
}

// Open session to a TA with the public login; the session (0 on failure).
uint32_t open(char const *name, uint8_t const uuid[16]) {
  optee_msg_record r = zta_nw::open(uuid);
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
  memcpy(pool() + kIn, text, 6);
  memset(pool() + kOut, 0xEE, 8);
  std::vector<Param> p = {{9, kPool + kIn, 6, 0}, {10, kPool + kOut, 8, 0}, {2, 0x55, 0x66, 0}};
  if (!post(header(1, 1, session, 3), p)) return;
  optee_msg_record r = result();
  Param back[3];
  memcpy(back, pool() + sizeof r, sizeof back);
  char more[96];
  snprintf(more, sizeof more, " %llu %.8s %llx %llx", (unsigned long long)back[1].b,
           reinterpret_cast<char const *>(pool() + kOut), (unsigned long long)back[2].a,
           (unsigned long long)back[2].b);
  line(name, r, more);
}

// test_zta_client's commands: p0 a UUID (the TA's in-memory layout) or a
// bridge identifier, p1 and p3 value outputs. Writes "p1.a p1.b p3.a" and
// returns p1.a.
uint32_t client(char const *name, uint32_t session, uint32_t cmd, uint8_t const uuid[16], uint32_t id = 0) {
  std::vector<Param> p(4, Param{0, 0, 0, 0});
  if (uuid) {
    uint8_t *b = pool() + kIn;  // time-low, time-mid and time-high-and-version in host order
    uint8_t const order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; ++i) b[i] = uuid[order[i]];
    p[0] = {9, kPool + kIn, 16, 0};
  } else {
    p[0] = {1, id, 0, 0};
  }
  p[1].attr = 2;
  p[3].attr = 2;
  if (!post(header(1, cmd, session, 4), p)) return 0;
  optee_msg_record r = result();
  Param back[4];
  memcpy(back, pool() + sizeof r, sizeof back);
  char more[64];
  snprintf(more, sizeof more, " %llx %llx %llx", (unsigned long long)back[1].a, (unsigned long long)back[1].b,
           (unsigned long long)back[3].a);
  line(name, r, more);
  return uint32_t(back[1].a);
}

// The layout a TA reads a TEE_UUID in: time-low, time-mid and
// time-high-and-version in host order.
void put_uuid(uint8_t *b, uint8_t const uuid[16]) {
  uint8_t const order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) b[i] = uuid[order[i]];
}

// One command of test_zta_ta2ta with p0 a value input (or, with uuid, the
// target's UUID as memory input) and p1 a value input; p2 and p3 come back
// as value outputs. With bytes, p1 is instead a memory reference in and
// out of that many bytes of "vendor...". Writes "p2.a p2.b p3.a p3.b" and,
// with bytes, the output size and the bytes.
void caller(char const *name, uint32_t session, uint32_t cmd, uint8_t const uuid[16], uint32_t a,
            uint32_t b, uint32_t bytes = 0) {
  std::vector<Param> p(4, Param{0, 0, 0, 0});
  if (uuid) {
    put_uuid(pool() + kIn, uuid);
    p[0] = {9, kPool + kIn, 16, 0};
    p[1] = {1, a, b, 0};
  } else {
    p[0] = {1, a, b, 0};
  }
  if (bytes) {
    char const text[] = "vendor";
    memcpy(pool() + kOut, text, bytes);
    p[1] = {11, kPool + kOut, bytes, 0};
  }
  p[2].attr = 2;
  p[3].attr = 2;
  if (!post(header(1, cmd, session, 4), p)) return;
  optee_msg_record r = result();
  Param back[4];
  memcpy(back, pool() + sizeof r, sizeof back);
  char more[96];
  int n = snprintf(more, sizeof more, " %llx %llx %llx %llx", (unsigned long long)back[2].a,
                   (unsigned long long)back[2].b, (unsigned long long)back[3].a, (unsigned long long)back[3].b);
  if (bytes && n > 0)
    snprintf(more + n, sizeof more - size_t(n), " %llu %.*s", (unsigned long long)back[1].b, int(bytes),
             reinterpret_cast<char const *>(pool() + kOut));
  line(name, r, more);
}

// A command with the given parameters; writes each parameter's a and b as
// they came back.
void raw(char const *name, uint32_t session, uint32_t cmd, std::vector<Param> const &p) {
  if (!post(header(1, cmd, session, uint32_t(p.size())), p)) return;
  optee_msg_record r = result();
  std::vector<Param> back(p.size());
  memcpy(back.data(), pool() + sizeof r, back.size() * sizeof(Param));
  std::string more;
  for (Param const &q : back) {
    char b[48];
    snprintf(b, sizeof b, " %llx %llx", (unsigned long long)q.a, (unsigned long long)q.b);
    more += b;
  }
  line(name, r, more);
}

bool parse_uuid(char const *text, uint8_t uuid[16]) {
  for (int i = 0; i < 16; ++i) {
    unsigned v;
    if (sscanf(text + 2 * i, "%2x", &v) != 1) return false;
    uuid[i] = uint8_t(v);
  }
  return true;
}

// The hostile TA's driver request: the driver's and the lender's UUIDs in
// a TA's layout, then the lender's address the driver is to map.
Param driver_request() {
  put_uuid(pool() + kIn, drv_e2e::kDriver);
  put_uuid(pool() + kIn + 16, drv_e2e::kLender);
  uint32_t at = drv_e2e::kLendAt;
  memcpy(pool() + kIn + 32, &at, 4);
  return {9, kPool + kIn, 36, 0};
}

}  // namespace

// test_zta_hostile, signed and installed under hostile, called from the
// normal world and from test_zta_ta2ta: retyped parameters (a value whose
// a, read as an address, is 0x10), test_zta's control operations over the
// gate of a bridge, the driver invoked in the lender's name.
int hostile(uint8_t const uuid[16]) {
  Param const vout{2, 0, 0, 0};
  uint32_t victim = open("h_victim", kTestZta);
  uint32_t h = open("h_open", uuid);
  raw("h_value", h, kHostileValueAsMemref, {{3, 0x10, kHostileBytes, 0}, {9, kPool + kIn, 8, 0}});
  raw("h_memref", h, kHostileMemrefAsValue, {{10, kPool + kOut, 16, 0}});
  put_uuid(pool() + kIn, kTestZta);
  raw("h_stop", h, kHostileStopOther, {{9, kPool + kIn, 16, 0}, vout});
  echo("h_victim_echo", victim);
  // Every lock the hostile TA can reach, taken and kept: the victim's old
  // lock name (its UUID as text) made with count 0, "TZ_vfs", and every
  // semaphore identifier it may take. The victim serves on.
  char name[33];
  for (int i = 0; i < 16; ++i) snprintf(name + 2 * i, 3, "%02x", kTestZta[i]);
  memcpy(pool() + kIn, name, 32);
  raw("h_seize", h, kHostileSeizeLocks, {{9, kPool + kIn, 32, 0}, vout});
  echo("h_victim_echo3", victim);
  close("h_victim_close2", open("h_victim2", kTestZta));

  uint32_t lender = open("h_lender", drv_e2e::kLender);
  raw("h_lend", lender, drv_e2e::kClientDrive, {{1, 0, 0, 0}, vout, vout});
  raw("h_lent", lender, drv_e2e::kClientChanged, {{1, 0, 0, 0}, vout, vout});
  raw("h_driver", h, kHostileDriverAsOther, {driver_request(), vout});
  raw("h_lent_after", lender, drv_e2e::kClientChanged, {{1, 0, 0, 0}, vout, vout});

  uint32_t t = open("h_caller", kTestZtaTa2ta);
  put_uuid(pool() + kIn, uuid);
  raw("h_t_open", t, kCallerOpen, {{9, kPool + kIn, 16, 0}, {1, 0, 0, 0}, vout});
  raw("h_t_value", t, kCallerRetype, {{1, 0, 0, 0}, {0, 0, 0, 0}, vout, vout});
  raw("h_t_memref", t, kCallerRetype, {{1, 0, 1, 0}, {0, 0, 0, 0}, vout, vout});
  put_uuid(pool() + kIn, kTestZta);
  raw("h_t_stop", t, kCallerForward, {{1, 0, kHostileStopOther, 0}, {9, kPool + kIn, 16, 0}, vout, vout});
  Param req = driver_request();
  raw("h_t_driver", t, kCallerForward, {{1, 0, kHostileDriverAsOther, 0}, req, vout, vout});
  raw("h_t_close", t, kCallerClose, {{1, 0, 0, 0}, {0, 0, 0, 0}, vout});
  close("h_close_caller", t);
  close("h_close_lender", lender);
  close("h_close", h);
  echo("h_victim_echo2", victim);
  close("h_victim_close", victim);
  // A normal round trip afterwards.
  uint32_t f = open("h_final", kTestZta);
  echo("h_final_echo", f);
  close("h_final_close", f);
  fclose(out);
  return 0;
}

// One real TA calls another through the loader's bridges: a round trip,
// a target whose task dies, and one that crashes.
int ta2ta() {
  uint32_t t = open("caller", kTestZtaTa2ta);
  caller("t_open", t, kCallerOpen, kTestZta, 0, 0);
  caller("t_echo", t, kCallerReverse, nullptr, 0, 6, 6);  // test_zta's echo
  caller("t_die", t, kCallerInvoke, nullptr, 0, kZtaCmdDie);
  caller("t_after", t, kCallerInvoke, nullptr, 0, kZtaCmdEcho);
  caller("t_close", t, kCallerClose, nullptr, 0, 0);
  caller("t_open2", t, kCallerOpen, kTestZta, 1, 0);
  caller("t_crash", t, kCallerInvoke, nullptr, 1, kZtaCmdCrash);
  caller("t_close2", t, kCallerClose, nullptr, 1, 0);
  close("close_caller", t);
  fclose(out);
  return 0;
}

// One TA the loader has verified by the security manager: open, echo and
// close a session to the UUID given as 32 hexadecimal digits.
int verified(char const *text) {
  uint8_t uuid[16];
  if (!parse_uuid(text, uuid)) return 4;
  uint32_t s = open("vopen", uuid);
  if (s) {
    echo("vecho", s);
    close("vclose", s);
  }
  fclose(out);
  return 0;
}

int failing(int count, char **uuids) {
  for (int i = 0; i < count; ++i) {
    uint8_t uuid[16];
    if (!parse_uuid(uuids[i], uuid)) return 4;
    printf("e2e_peer: open %d\n", i);
    fflush(stdout);
    open(("fail" + std::to_string(i)).c_str(), uuid);
  }
  printf("e2e_peer: opens done\n");
  fflush(stdout);
  fclose(out);
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 2) return 1;
  out = fopen(argv[1], "w");
  if (!out) return 2;
  if (!attach()) return 3;
  if (argc == 4 && strcmp(argv[2], "verified") == 0 && strlen(argv[3]) == 32) return verified(argv[3]);
  if (argc == 3 && strcmp(argv[2], "ta2ta") == 0) return ta2ta();
  if (argc >= 4 && strcmp(argv[2], "failing") == 0) return failing(argc - 3, argv + 3);
  uint8_t h[16];
  if (argc == 4 && strcmp(argv[2], "hostile") == 0) return parse_uuid(argv[3], h) ? hostile(h) : 4;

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

  // A TA reached by a session and by test_zta_client's bridge stays up
  // until both are closed: a later open finds the same instance.
  uint32_t c = open("client", kTestZtaClient);
  uint32_t s5 = open("open5", kTestZta);
  uint32_t id = client("bridge", c, kClientOpenBridge, kTestZta);
  close("close5", s5);
  uint32_t s6 = open("open6", kTestZta);
  close("close6", s6);
  client("unbridge", c, kClientCloseBridge, nullptr, id);
  client("unbridge2", c, kClientCloseBridge, nullptr, id);
  // Operation 3 of "ta_manager" (another TA's service gate) is for driver
  // TAs only.
  client("tagate", c, kClientTaGate, kTestZta);
  close("close_client", c);
  fclose(out);
  return 0;
}
