// The driver TA of the end-to-end tests: only a module record, whose
// functions answer in the control buffer and through their results.
//   ree_command (command c): writes "ree c: " and the first 32 bytes of the
//     buffer, as text, at offset 0x100 of the buffer
//   open_session (argument 0xBAD) fails with 3
//   invoke_command 1 (argument a client address): maps 0x100 bytes of the
//     client there, checks they hold the client's pattern and flips each;
//     -1 when nothing was mapped, 2 when a byte was not the pattern
#include <stdio.h>
#include <string.h>

#include "drel_api.h"
#include "drv_e2e_layout.h"

namespace {

constexpr l4_uint32_t kAnswerAt = 0x100;
constexpr l4_uint32_t kRefuseOpen = 0xBAD;
constexpr l4_uint32_t kCmdMapClient = 1;

int drv_init(drel_drv_desc *) { return 0; }

int drv_ree(l4_uint32_t command, void *buf) {
  if (!buf) return 5;
  char seen[33];
  memcpy(seen, buf, 32);
  seen[32] = 0;
  snprintf(static_cast<char *>(buf) + kAnswerAt, 64, "ree %x: %s", command, seen);
  return 0;
}

int drv_open(Driver_session *, l4_uint32_t argument, drel_ctrl_state *) {
  return argument == kRefuseOpen ? 3 : 0;
}

int drv_invoke(Driver_session *, l4_uint32_t command, l4_uint32_t argument) {
  if (command != kCmdMapClient) return 0;
  void *va = nullptr;
  if (drel_map_user(&va, argument, drv_e2e::kLendBytes, 0) != 0) return -1;
  // Every byte must hold the client's pattern; each is flipped for the
  // client to see.
  auto *b = static_cast<volatile l4_uint8_t *>(va);
  int bad = 0;
  for (l4_uint32_t i = 0; i < drv_e2e::kLendBytes; ++i) {
    if (b[i] != drv_e2e::lent_byte(argument + i)) ++bad;
    b[i] = l4_uint8_t(~b[i]);
  }
  drel_unmap_user(va);
  return bad ? 2 : 0;
}

int drv_close(Driver_session *) { return 0; }

}  // namespace

extern "C" {
drel_drv_desc drel_drv_module = {"test_drv", 0x1A, drv_init, drv_invoke, drv_ree, drv_open, drv_close};
}
