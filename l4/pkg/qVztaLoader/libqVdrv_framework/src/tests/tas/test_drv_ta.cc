// The driver TA of the end-to-end tests: only a module record, whose
// functions answer in the control buffer and through their results.
//   ree_command (command c): writes "ree c: " and the first 32 bytes of the
//     buffer, as text, at offset 0x100 of the buffer
//   open_session (argument 0xBAD) fails with 3
//   invoke_command 1 (argument a client address): maps 0x100 bytes of the
//     client there and unmaps them; the mapping's result
#include <stdio.h>
#include <string.h>

#include "drel_api.h"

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
  int r = drel_map_user(&va, argument, 0x100, 0);
  if (r == 0) drel_unmap_user(va);
  return r;
}

int drv_close(Driver_session *) { return 0; }

}  // namespace

extern "C" drel_drv_desc drel_drv_module = {"test_drv", 0x1A, drv_init, drv_invoke, drv_ree, drv_open,
                                            drv_close};
