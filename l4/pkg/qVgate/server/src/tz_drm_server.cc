// TZ_drm_int: interrupt routing through monitor calls. The message is read
// as bytes: a length, an ignored byte, then the data (operation, interrupt
// and value, little-endian).
#include <l4/sys/err.h>
#include <smc_ids.h>

#include "gate_log.h"
#include "smc_call.h"
#include "tz_servers.h"

namespace gate {
namespace {

constexpr unsigned kMaxData = 32;

// Byte i of the register area, packed four to a 32-bit word in every build.
uint8_t reg_byte(unsigned i) { return uint8_t(l4_utcb_mr()->mr[i / 4] >> (8 * (i % 4))); }

uint32_t le32(uint8_t const *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

struct Op {
  uint32_t fid;
  bool with_value;
  bool error_level;
  char const *before;
  char const *after;
};

Op const kOps[] = {
    {SMC_SET_IRQ_AS_FIQ, true, false, "Set interrupt as FIQ[start]\n", "Set interrupt as FIQ[end]\n"},
    {SMC_SET_IRQ_AS_IRQ, true, false, "set interrupt as IRQ[start]\n", "set interrupt as IRQ[end]\n"},
    {SMC_TRIGGER_SGI, false, false, "trigger software interrupt [start]\n", "trigger software interrupt [end]\n"},
    {SMC_SET_PPI_AS_FIQ, false, true, "Set PPI as FIQ[start]\n", "Set PPI as FIQ[end]\n"},
    {SMC_SET_PPI_AS_IRQ, false, true, "set PPI as IRQ[start]\n", "set PPI as IRQ[end]\n"},
};

void say(bool error_level, char const *line) {
  if (error_level)
    GATE_ERR("%s", line);
  else
    GATE_LOG(2, "%s", line);
}

}  // namespace

int TZ_drm_server::dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
  unsigned len = reg_byte(0);
  GATE_LOG(2, "data_len [%d]\n", int(len));
  if (len > kMaxData) {
    GATE_ERR("[ERROR] Data len more than [0x20][0x%x]\n", len);
    len = kMaxData;
  }
  uint8_t data[kMaxData] = {};
  for (unsigned i = 0; i < len; ++i) data[i] = reg_byte(2 + i);
  unsigned op = data[0];
  uint32_t irq = le32(data + 1);
  uint32_t value = le32(data + 5);
  GATE_LOG(2, "TZ_drm_server opcode(%d) ..irq(%d)..\n", int(op), int(irq));
  if (op < 1 || op > 5) return -L4_ENOSYS;
  Op const &o = kOps[op - 1];
  say(o.error_level, o.before);
  smc_call(o.fid, irq, o.with_value ? value : 0);
  say(o.error_level, o.after);
  // Byte 4, byte 0, then the word 0 at the next 4-byte boundary.
  ios << l4_uint32_t(4) << l4_uint32_t(0);
  return 0;
}

}  // namespace gate
