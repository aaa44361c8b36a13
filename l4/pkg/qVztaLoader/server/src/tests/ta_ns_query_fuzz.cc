// Fuzzes the ta_ns query parser: the input is the register area as a
// sender fills it (up to 252 bytes, 32-bit words from the low byte).
#include <stdint.h>
#include <string.h>

#include "ta_name_space.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size) {
  l4_msg_regs_t mr;
  memset(&mr, 0, sizeof(mr));
  for (size_t i = 0; i < size && i < 4 * L4_UTCB_GENERIC_DATA_SIZE; ++i)
    mr.mr[i / 4] |= l4_umword_t(data[i]) << (8 * (i % 4));
  char name[ZtaLoader::kTaNsNameLen + 1];
  unsigned words = unsigned((size + 3) / 4);
  long n = ZtaLoader::parse_ta_ns_query(l4_msgtag(0, words > 63 ? 63 : words, 0, 0), &mr, name);
  if (n >= 0 && (n > long(ZtaLoader::kTaNsNameLen) || name[n] != 0)) __builtin_trap();
  return 0;
}
