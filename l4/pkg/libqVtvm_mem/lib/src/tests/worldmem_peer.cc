// A task for the mapping tests, started with memory_client and
// memory_client_ns over the registry the test filled (test_layout.h):
//   maps   every mapping case; ends with 0 or the number of the failed check
//   threads  maps and unmaps from several threads at once
//   nosvc  a task without the services
#include <l4/host/cache_record.h>
#include <l4/sys/cache.h>
#include <qv_pf_mm.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>
#include <fstream>
#include <string>

#include "test_layout.h"

using namespace worldmem_test;

namespace {

// Mappings of the registry in this task (what a failed map must not leave).
int registry_mappings() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  int n = 0;
  while (std::getline(maps, line))
    if (line.find("l4re_phys") != std::string::npos) ++n;
  return n;
}

bool sees(l4_addr_t va, l4_uint64_t pa, l4_uint64_t size, l4_uint8_t (*pattern)(l4_uint64_t)) {
  for (l4_uint64_t off = 0; off < size; off += 0x100)
    if (reinterpret_cast<volatile l4_uint8_t *>(va)[off] != pattern(pa + off)) return false;
  return true;
}

void write_after(l4_addr_t va, l4_uint64_t pa, l4_uint64_t size) {
  for (l4_uint64_t off = 0; off < size; off += 0x100) reinterpret_cast<volatile l4_uint8_t *>(va)[off] = after(pa + off);
}

int maps() {
  l4_addr_t va = 0;
  // A page at an 8 KiB boundary + 0x800: one 8 KiB chunk, va 0x800 into it.
  l4_uint64_t pa = kSecure + 0x2800;
  if (qv_pf_mm_map(pa, 0x1000, 5, &va) != 0) return 1;
  if ((va & 0x1FFF) != 0x800) return 2;
  if (!sees(va, pa, 0x1000, before)) return 3;
  write_after(va, pa, 0x1000);
  if (qv_pf_mm_inv_cache(va) != 0 || qv_pf_mm_flush_cache(va) != 0) return 4;
  l4_addr_t s = 0, e = 0;
  if (l4host_cache_op_count(L4_MEM_OP_CACHE_INV_DATA, &s, &e) != 1 || s != va || e != va + 0x1000) return 5;
  if (l4host_cache_op_count(L4_MEM_OP_CACHE_FLUSH_DATA, nullptr, nullptr) != 1) return 6;

  // The normal world's page through memory_client_ns, kept on its own list.
  l4_addr_t nva = 0;
  if (qv_pf_mm_map_ns(kNormal, 0x1000, 5, &nva) != 0) return 10;
  if ((nva & 0xFFF) != 0 || !sees(nva, kNormal, 0x1000, before)) return 11;
  if (qv_pf_mm_unmap(nva) != -1 || qv_pf_mm_inv_cache(nva) != -1) return 12;
  if (!sees(nva, kNormal, 0x1000, before)) return 13;  // still mapped
  write_after(nva, kNormal, 0x1000);
  if (qv_pf_mm_unmap_ns(nva) != 0 || qv_pf_mm_unmap_ns(nva) != -1) return 14;
  // The highest address word that is accepted.
  l4_addr_t hva = 0;
  if (qv_pf_mm_map_ns(kHigh, kHighSize, 5, &hva) != 0 || !sees(hva, kHigh, kHighSize, before)) return 15;
  if (qv_pf_mm_unmap_ns(hva) != 0) return 16;

  // Refusals: secure memory through the normal world's service, an address
  // with high word 32, size 0.
  int before_maps = registry_mappings();
  l4_addr_t bad = 0x1234;
  if (qv_pf_mm_map_ns(kSecure, 0x1000, 5, &bad) != -3 || bad != 0x1234) return 20;
  if (qv_pf_mm_map(0x2000000000ULL, 0x1000, 5, &bad) != -1 || bad != 0x1234) return 21;
  if (qv_pf_mm_map(kSecure, 0, 5, &bad) != -1 || bad != 0x1234) return 22;
  // Three chunks of which the second is not there: the first goes again.
  if (qv_pf_mm_map(kGappy + 0x1000, 0x4000000, 5, &bad) != -3 || bad != 0x1234) return 23;
  if (registry_mappings() != before_maps) return 24;

  // 64 MiB at a 32 MiB boundary: two chunks, first and last page written.
  l4_addr_t bva = 0;
  if (qv_pf_mm_map(kBig, 0x4000000, 5, &bva) != 0 || (bva & (kChunk - 1)) != 0) return 30;
  if (!sees(bva, kBig, 0x1000, before) || !sees(bva + 0x3FFF000, kBig + 0x3FFF000, 0x1000, before)) return 31;
  write_after(bva, kBig, 0x1000);
  write_after(bva + 0x3FFF000, kBig + 0x3FFF000, 0x1000);
  if (qv_pf_mm_unmap(bva) != 0) return 32;
  if (qv_pf_mm_unmap(va) != 0 || qv_pf_mm_unmap(va) != -1) return 33;
  if (registry_mappings() != 0) return 34;
  return 0;
}

int threads() {
  std::atomic<int> failures{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&failures, t] {
      for (int i = 0; i < 25; ++i) {
        l4_addr_t va = 0;
        l4_uint64_t pa = kSecure + l4_uint64_t(t) * 0x1000;
        if (qv_pf_mm_map(pa, 0x1000, 5, &va) != 0 || !sees(va, pa, 0x1000, before) || qv_pf_mm_unmap(va) != 0)
          ++failures;
      }
    });
  }
  for (auto &t : ts) t.join();
  if (failures.load() != 0) return 60;
  return registry_mappings() == 0 ? 0 : 61;
}

int nosvc() {
  l4_addr_t va = 0;
  if (qv_pf_mm_map(kSecure, 0x1000, 5, &va) != -3) return 1;
  if (qv_pf_mm_map_ns(kNormal, 0x1000, 5, &va) != -3) return 2;
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 2 && !std::strcmp(argv[1], "maps")) return maps();
  if (argc >= 2 && !std::strcmp(argv[1], "nosvc")) return nosvc();
  if (argc >= 2 && !std::strcmp(argv[1], "threads")) return threads();
  return 64;
}
