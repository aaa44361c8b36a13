// The parameter pool the normal world shares with the loader: registered
// once (operation 2 of "tee_server_s"), then read by every request handler.
#pragma once

#include <l4/sys/types.h>
#include <stdint.h>

#include <atomic>

class shm_pool {
 public:
  // How the pool range is mapped; qv_pf_mm_map_ns in the program, which
  // maps normal-world memory only.
  using Mapper = int (*)(l4_uint64_t pa, l4_uint32_t size, l4_uint32_t flags, l4_addr_t *va);

  explicit shm_pool(Mapper map);

  // Operation 2: maps and keeps the first pool with a non-zero size; the
  // outcome goes to the log only.
  void register_pool(uint64_t pa, uint32_t size);

  // True when [pa, pa + size) lies in the registered pool (size 0, no pool
  // and ranges that wrap are outside).
  bool check_value(uint64_t pa, uint64_t size) const;

  // The loader's address of a physical address check_value admitted.
  uint8_t *local(uint64_t pa) const { return reinterpret_cast<uint8_t *>(va_ + (pa - pa_)); }

  bool registered() const { return size_.load(std::memory_order_acquire) != 0; }

 private:
  Mapper map_;
  uint64_t pa_ = 0;
  l4_addr_t va_ = 0;
  // Published last (release) so handler threads see address and mapping.
  std::atomic<uint32_t> size_{0};
};
