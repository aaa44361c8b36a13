/*
 * Maps one physical range on registration and then answers whether other ranges lie inside it,
 * with a non-zero size as the only sign that a pool exists.
 */
#include "shm_pool.h"

#include "loader_log.h"

namespace {
// Writable and cached, as the gate and the key server map their pages.
constexpr l4_uint32_t kPoolMapFlags = 5;
}  // namespace

shm_pool::shm_pool(Mapper map) : map_(map) {}

void shm_pool::register_pool(uint64_t pa, uint32_t size) {
  if (size == 0) {
    ZTA_LOADER_ERR("shm pool size == 0\n");
  } else if (registered()) {
    qv_pf_log_msg(ZTA_LOG_DETAIL, "shm pool already registered\n");
  } else {
    l4_addr_t va = 0;
    int r = map_(pa, size, kPoolMapFlags, &va);
    // size_ stays 0 on this path, so a later registration can try again.
    if (r != 0) {
      ZTA_LOADER_ERR("failed (%d) to map shm pool\n", r);
    } else {
      pa_ = pa;
      va_ = va;
      size_.store(size, std::memory_order_release);
      qv_pf_log_msg(ZTA_LOG_INFO, "shm_pool register success, pa 0x%llx va 0x%x size 0x%x\n",
                    static_cast<unsigned long long>(pa), static_cast<unsigned>(va), size);
    }
  }
  qv_pf_log_msg(ZTA_LOG_DETAIL, "share mem between worlds create done(size:%x)\n", size);
}

bool shm_pool::check_value(uint64_t pa, uint64_t size) const {
  uint32_t pool_size = size_.load(std::memory_order_acquire);
  if (size == 0 || pool_size == 0) return false;
  // Last bytes are compared, not ends: in a pool of 0x1000 bytes at 0x1000, 0x100 bytes at 0x1f00
  // end at 0x1fff and fit, 0x101 do not.
  uint64_t last = pa + (size - 1);
  if (last < pa) return false;  // wraps past 2^64
  return pa >= pa_ && last <= pa_ + (pool_size - 1);
}
