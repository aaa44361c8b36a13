// The normal world's client for the driver's end-to-end test: opens the
// ordinary test TA, then the driver TA, and sends driver commands with the
// 24-byte record in a memory reference.
// One line per call to the file named by argv[1]:
//   NAME ret origin session p1.a [answer text]
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "drv_e2e_layout.h"
#include "nw_client_calls.h"

namespace {

using namespace zta_nw;

constexpr uint32_t kIn = 0x1000;  // the parameter's bytes in the pool

FILE *out = nullptr;

void line(char const *name, optee_msg_record const &r, uint64_t a, std::string const &more = "") {
  fprintf(out, "%s %x %u %x %llx%s\n", name, r.ret, r.ret_origin, r.session, (unsigned long long)a,
          more.c_str());
  fflush(out);
}

// p0 memory reference input of n bytes, p1 value output; the echoed p1.a.
uint64_t send(uint32_t cmd, uint32_t func, uint32_t session, std::vector<Param> meta,
              uint8_t const *bytes, uint32_t n, optee_msg_record *r) {
  memcpy(pool() + kIn, bytes, n);
  meta.push_back({9, kPool + kIn, n, 0});
  meta.push_back({2, 0, 0, 0});
  uint32_t count = uint32_t(meta.size());
  if (!post(header(cmd, func, session, count), meta)) {
    *r = header(0, 0, 0, 0);
    return 0;
  }
  *r = result();
  Param back[4];
  memcpy(back, pool() + sizeof *r, count * sizeof(Param));
  return back[count - 1].a;
}

// Opens the driver for a client TA, its UUID in the TA's in-memory layout.
uint32_t open_driver(char const *name, uint8_t const client[16]) {
  uint8_t u[16];
  uint8_t const order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) u[i] = client[order[i]];
  Param ta{0x101, 0, 0, 0}, who{0x101, 0, 0, 0};
  memcpy(&ta.a, drv_e2e::kDriver, 16);
  optee_msg_record r;
  uint64_t a = send(0, 0, 0, {ta, who}, u, 16, &r);
  line(name, r, a);
  return r.ret == 0 ? r.session : 0;
}

// One driver command: word 8 (a 64-bit address, or argument and command)
// and the size at 16.
void command(char const *name, uint32_t session, uint32_t id, uint64_t word8, uint32_t size = 0) {
  uint8_t rec[24];
  memset(rec, 0xEE, sizeof rec);
  for (int i = 0; i < 8; ++i) rec[8 + i] = uint8_t(word8 >> (8 * i));
  for (int i = 0; i < 4; ++i) rec[16 + i] = uint8_t(size >> (8 * i));
  optee_msg_record r;
  uint64_t a = send(1, id, session, {}, rec, 24, &r);
  line(name, r, a);
}

// A command of a client TA: p0 value input, p1 and p2 value outputs;
// writes "p1.a p1.b p2.a" after the result.
void client_call(char const *name, uint32_t session, uint32_t cmd, uint32_t a) {
  std::vector<Param> p = {{1, a, 0, 0}, {2, 0, 0, 0}, {2, 0, 0, 0}};
  if (!post(header(1, cmd, session, 3), p)) return;
  optee_msg_record r = result();
  Param back[3];
  memcpy(back, pool() + sizeof r, sizeof back);
  char more[64];
  snprintf(more, sizeof more, " %llx %llx", (unsigned long long)back[1].b, (unsigned long long)back[2].a);
  line(name, r, back[1].a, more);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 1;
  out = fopen(argv[1], "w");
  if (!out) return 2;
  if (!attach()) return 3;

  optee_msg_record r = zta_nw::open(kTestZta);
  line("client", r, 0);
  uint32_t client = r.ret == 0 ? r.session : 0;
  // The loader runs no open entry point for the normal world's session to a
  // driver TA: its commands come without a driver session.
  uint32_t d = open_driver("open", kTestZta);

  // The control buffer: the normal world's own memory with its request.
  uint8_t *buf = pool() + drv_e2e::kDciOffset;
  memset(buf, 0, 0x200);
  memcpy(buf, drv_e2e::kRequest, strlen(drv_e2e::kRequest));
  uint64_t pa = kPool + drv_e2e::kDciOffset;
  command("register", d, 1, pa, 0x1000);
  command("again", d, 1, pa, 0x1000);
  command("notify", d, 3, uint64_t(0x77) << 32);
  fprintf(out, "answer %s\n", reinterpret_cast<char const *>(buf + 0x100));
  command("free_wrong", d, 2, pa + 0x1000);
  command("free", d, 2, pa);
  command("secure", d, 1, drv_e2e::kSecure, 0x1000);
  command("param", d, 0, 0);
  command("unknown", d, 7, 0);
  // Without a driver session of the client's own, nothing of it is mapped.
  command("map", d, 5, uint64_t(1) << 32 | drv_e2e::kClientAddress);

  // Client TAs with driver sessions of their own: the lender has the driver
  // map its pages; the impostor names the lender at its open.
  r = zta_nw::open(drv_e2e::kLender);
  line("lender", r, 0);
  uint32_t lender = r.ret == 0 ? r.session : 0;
  r = zta_nw::open(drv_e2e::kImpostor);
  line("impostor", r, 0);
  uint32_t impostor = r.ret == 0 ? r.session : 0;
  client_call("lend", lender, drv_e2e::kClientDrive, 0);
  client_call("changed", lender, drv_e2e::kClientChanged, 0);
  client_call("steal", impostor, drv_e2e::kClientDrive, 1);
  client_call("changed_after", lender, drv_e2e::kClientChanged, 0);
  if (post(header(2, 0, impostor, 0), {})) line("close_impostor", result(), 0);
  if (post(header(2, 0, lender, 0), {})) line("close_lender", result(), 0);

  if (post(header(2, 0, d, 0), {})) line("close", result(), 0);
  if (post(header(2, 0, client, 0), {})) line("close_client", result(), 0);
  fclose(out);
  return 0;
}
