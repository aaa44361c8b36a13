// Pool containment: the one check every record and buffer goes through.
#include <gtest/gtest.h>

#include "shm_pool.h"

namespace {

constexpr l4_uint64_t kPa = 0x81000000;
constexpr l4_uint32_t kSize = 0x10000;
// Counts refused calls too, and both tests share it, so a test that checks it must zero it first.
int g_maps = 0;

// Places an accepted pool at 0x40000000; a refusal leaves *va unset.
int fake_map(l4_uint64_t pa, l4_uint32_t, l4_uint32_t flags, l4_addr_t *va) {
  ++g_maps;
  EXPECT_EQ(flags, 5u);
  if (pa == 0x70000000) return -3;  // not the normal world's
  *va = 0x40000000;
  return 0;
}

TEST(ShmPool, ContainmentTable) {
  shm_pool pool(fake_map);
  EXPECT_FALSE(pool.check_value(kPa, 32)) << "nothing is inside an unregistered pool";
  pool.register_pool(kPa, kSize);
  // The wrapping row starts at 2^64 - 4, so adding 8 in 64 bits gives 4: a plain comparison of
  // start and end with the pool's would let it in.
  struct {
    char const *what;
    l4_uint64_t pa, size;
    bool in;
  } const cases[] = {
      {"the whole pool", kPa, kSize, true},
      {"last byte", kPa + kSize - 1, 1, true},
      {"one byte past the end", kPa + kSize - 1, 2, false},
      {"just before the start", kPa - 1, 2, false},
      {"size 0", kPa, 0, false},
      {"range that wraps past 2^64", ~0ull - 3, 8, false},
      {"huge size from the start", kPa, ~0ull, false},
      {"at the end, nothing left", kPa + kSize, 1, false},
  };
  for (auto const &c : cases) EXPECT_EQ(pool.check_value(c.pa, c.size), c.in) << c.what;
  // The offset 0x20 carries over to the mapped base; the pointer is only compared, never read.
  EXPECT_EQ(pool.local(kPa + 0x20), reinterpret_cast<uint8_t *>(0x40000020));
}

TEST(ShmPool, RegisteredOnceWithANonZeroSizeAndAWorkingMapping) {
  shm_pool pool(fake_map);
  g_maps = 0;
  pool.register_pool(kPa, 0);
  EXPECT_FALSE(pool.registered());
  EXPECT_EQ(g_maps, 0);
  pool.register_pool(0x70000000, kSize);
  EXPECT_FALSE(pool.registered()) << "a refused mapping registers nothing";
  pool.register_pool(kPa, kSize);
  EXPECT_TRUE(pool.registered());
  // The refused and the accepted registration above made one mapping call each, so a count still
  // at 2 shows this one made none.
  pool.register_pool(kPa + 0x100000, 0x4000);
  EXPECT_EQ(g_maps, 2) << "a second pool is not even mapped";
  EXPECT_TRUE(pool.check_value(kPa, kSize));
  EXPECT_FALSE(pool.check_value(kPa + 0x100000, 16));
}

}  // namespace
