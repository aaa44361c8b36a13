// The thin calls of the driver API: contiguous memory, caches, monitor
// calls, strings and the boot level.
#include <l4/sys/boot_flags.h>
#include <l4/util/util.h>
#include <string.h>

#include "drv_priv.h"

extern "C" {

l4_cap_idx_t phys_mem_cap = L4_INVALID_CAP;

int drel_continuous_mem_alloc(l4_uint32_t size, void **va, l4_uint64_t *pa) {
  return qv_sys_phy_mem_alloc(size, &phys_mem_cap, va, pa);
}

int drel_continuous_mem_free(void *va) { return qv_sys_phy_mem_free(L4_INVALID_CAP, va); }

void drel_clean_dcache_all(void) {}
void drel_clean_invalidate_dcache_all(void) {}

void drel_clean_dcache_range(l4_addr_t va, l4_uint32_t size) { qv_sys_cache_clean(va, va + size); }

void drel_clean_invalidate_dcache_range(l4_addr_t va, l4_uint32_t size) {
  qv_sys_cache_flush(va, va + size);
}

int drel_smc_call(qv_sys_smc_regs *regs) { return qv_sys_smc_call(regs); }

void drel_msleep(l4_uint32_t ms) { l4_sleep(int(ms)); }

// Copies exactly n bytes, NULs included: src must hold n readable bytes.
char *drel_strncpy(char *dst, const char *src, size_t n) {
  memcpy(dst, src, n);
  return dst;
}

size_t drel_strlen(const char *s) { return strlen(s); }
void *drel_memcpy(void *dst, const void *src, size_t n) { return memcpy(dst, src, n); }
void *drel_memset(void *dst, int c, size_t n) { return memset(dst, c, n); }

int keld_boot_level(void) { return (tee_boot_flags_read() & TEE_BOOT_FLAGS_DEBUG) ? 1 : 0; }

}  // extern "C"
