// Packing and unpacking arbitrary records and buffers stays inside them,
// and a buffer unpacked and packed again keeps its header and data.
#include <tvm_dev_msg.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size) {
  dev_pck p{};
  std::memcpy(p.b, data, size < sizeof p.b ? size : sizeof p.b);

  dev_msg m{};
  disassemble_dev_msg(&m.head, &m.body, p);
  dev_pck again{};
  assemble_dev_msg(m, &again);
  unsigned n = p.b[0] & 0x0F;
  if (again.b[0] != p.b[0] - (p.b[0] & 0x0F) + n) std::abort();
  if (std::memcmp(&again.b[1], &p.b[1], 4 * n) != 0) std::abort();
  unsigned len = m.body.len;
  if (2 + 4 * n + len > sizeof p.b) std::abort();
  if (std::memcmp(&again.b[2 + 4 * n], &p.b[2 + 4 * n], len) != 0) std::abort();

  vcom_msg v{};
  disassemble_vcom_pck(p, &v);
  assemble_vcom_pck(v, &again);

  // Any record, packed.
  dev_msg raw{};
  if (size > sizeof p.b) std::memcpy(&raw, data + sizeof p.b, size - sizeof p.b < sizeof raw ? size - sizeof p.b : sizeof raw);
  assemble_dev_msg(raw, &again);
  return 0;
}
