// The driver's client TA in the end-to-end test: it lends two pages and
// opens driver sessions through the framework's TA-to-TA calls (commands in
// drv_e2e_layout.h).
#include <l4/re/dataspace>
#include <l4/re/env>
#include <l4/re/mem_alloc>
#include <l4/re/rm>
#include <l4/re/util/cap_alloc>
#include <string.h>

#include "drv_e2e_layout.h"
#include "tee_ta_api.h"

namespace {

// The UUID in its in-memory layout from the octets.
TEE_UUID uuid_of(uint8_t const o[16]) {
  // Shifts build the numeric fields from big-endian octets, so 01 02 03 04 gives 0x01020304 on
  // either byte order; the last eight octets are copied as they stand.
  TEE_UUID u;
  u.timeLow = uint32_t(o[0]) << 24 | uint32_t(o[1]) << 16 | uint32_t(o[2]) << 8 | o[3];
  u.timeMid = uint16_t(o[4] << 8 | o[5]);
  u.timeHiAndVersion = uint16_t(o[6] << 8 | o[7]);
  memcpy(u.clockSeqAndNode, o + 8, 8);
  return u;
}

volatile uint8_t *lent_pages() {
  // Set up once, on the first call; a failed attempt is remembered as null and not tried again.
  static volatile uint8_t *pages = [] () -> volatile uint8_t * {
    auto ds = L4Re::Util::cap_alloc.alloc<L4Re::Dataspace>();
    l4_addr_t at = drv_e2e::kLendPages;
    if (!ds.is_valid() || L4Re::Env::env()->mem_alloc()->alloc(drv_e2e::kLendSize, ds, 0) != 0 ||
        L4Re::Env::env()->rm()->attach(&at, drv_e2e::kLendSize, 0, ds, 0, 12) != 0)
      return nullptr;
    auto *p = reinterpret_cast<volatile uint8_t *>(at);
    for (uint32_t i = 0; i < drv_e2e::kLendSize; ++i) p[i] = drv_e2e::lent_byte(drv_e2e::kLendPages + i);
    return p;
  }();
  return pages;
}

// Returns success even when the driver refuses: p[1].value.a carries the open result, and
// p[1].value.b the invoke result, or ~0 when no session was opened.
TEE_Result drive(TEE_Param p[4]) {
  TEE_UUID driver = uuid_of(drv_e2e::kDriver);
  TEE_UUID client = p[0].value.a ? uuid_of(drv_e2e::kLender) : zta_uuid;
  TEE_Param q[4] = {};
  q[0].memref.buffer = &client;
  q[0].memref.size = sizeof(client);
  uint32_t origin = 0;
  TEE_TASessionHandle s = nullptr;
  // Type word 0x25 makes parameter 0 an input memref and parameter 1 an output value.
  p[1].value.a = TEE_OpenTASession(&driver, 0, 0x25, q, &s, &origin);
  p[1].value.b = ~0u;
  if (p[1].value.a != TEE_SUCCESS) return TEE_SUCCESS;
  uint8_t rec[24];
  memset(rec, 0, sizeof rec);
  // The record carries the argument in bytes 8 to 11 and the command in bytes 12 to 15; the rest
  // stays zero.
  uint32_t const argument = drv_e2e::kLendAt, command = 1;
  memcpy(rec + 8, &argument, 4);
  memcpy(rec + 12, &command, 4);
  TEE_Param c[4] = {};
  c[0].memref.buffer = rec;
  c[0].memref.size = sizeof rec;
  p[1].value.b = TEE_InvokeTACommand(s, 0, 5, 0x25, c, &origin);
  p[2].value.a = c[1].value.a;
  TEE_CloseTASession(s);
  return TEE_SUCCESS;
}

}  // namespace

extern "C" {

// Creation fails without the pages, so the commands below index them without a null check.
TEE_Result TA_CreateEntryPoint(void) { return lent_pages() ? TEE_SUCCESS : TEE_ERROR_BAD_PARAMETERS; }
void TA_DestroyEntryPoint(void) {}

TEE_Result TA_OpenSessionEntryPoint(uint32_t, TEE_Param[4], void **ctx) {
  *ctx = nullptr;
  return TEE_SUCCESS;
}

TEE_Result TA_InvokeCommandEntryPoint(void *, uint32_t cmd, uint32_t types, TEE_Param p[4]) {
  // 0x221 stands for one input value followed by two output values.
  if (types != 0x221) return TEE_ERROR_BAD_PARAMETERS;
  if (cmd == drv_e2e::kClientDrive) return drive(p);
  if (cmd == drv_e2e::kClientChanged) {
    volatile uint8_t *pages = lent_pages();
    uint32_t n = 0;
    // The expected byte follows from the full client address, while the index is that address's
    // distance from the first lent page.
    for (uint32_t a = drv_e2e::kLendAt; a < drv_e2e::kLendAt + drv_e2e::kLendBytes; ++a)
      if (pages[a - drv_e2e::kLendPages] != drv_e2e::lent_byte(a)) ++n;
    p[1].value.a = n;
    return TEE_SUCCESS;
  }
  return TEE_ERROR_BAD_PARAMETERS;
}

void TA_CloseSessionEntryPoint(void *) {}

}  // extern "C"
