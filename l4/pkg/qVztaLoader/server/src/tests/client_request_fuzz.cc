// Fuzzes the client-record decoder: the input is the pool's content, its
// first four bytes pick the record's offset. The pool is an exact-size heap
// block, so any read or write outside it is caught; it is at most the 1 MiB
// the normal world's client registers.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "client_request.h"

namespace {

constexpr l4_uint64_t kPoolPa = 0x81000000;
constexpr size_t kRealPoolSize = 0x100000;
uint8_t *g_pool;

int map_fuzz_pool(l4_uint64_t, l4_uint32_t, l4_uint32_t, l4_addr_t *va) {
  *va = reinterpret_cast<l4_addr_t>(g_pool);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size) {
  if (size < 4 || size > 4 + kRealPoolSize) return 0;
  uint32_t off;
  memcpy(&off, data, 4);
  std::vector<uint8_t> pool(data + 4, data + size);
  if (pool.empty()) return 0;
  g_pool = pool.data();
  shm_pool p(map_fuzz_pool);
  p.register_pool(kPoolPa, static_cast<uint32_t>(pool.size()));
  client_context *ctx = nullptr;
  create_client_context(&ctx);
  handle_client_request(p, ctx, kPoolPa + (off % (pool.size() + 64)), 0);
  return 0;
}
