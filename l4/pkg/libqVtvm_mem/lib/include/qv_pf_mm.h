/* Mapping of physical memory into the calling TEE task through the memory
 * services: "memory_client" for secure memory and device registers,
 * "memory_client_ns" for memory the normal world shares. The physical
 * address is 64-bit (below 2^37); the mapped address is a task address
 * (32-bit on the TEE). */
#pragma once

#include <l4/sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Caller flags. */
enum {
  QV_PF_MM_WRITABLE = 0x01,   /* attribute 0x02 */
  QV_PF_MM_CACHED = 0x04,     /* attribute 0x04 */
  QV_PF_MM_DRM = 0x40,        /* attribute 0x40, qv_pf_mm_map_s_drm only */
  QV_PF_MM_SECURE_IO = 0x80,  /* attribute 0x80, not for qv_pf_mm_map_ns */
};

/* 0 with the address in *va; -1 invalid address (or size 0) or no record,
 * -2 no virtual range, -3 the service did not map. */
int qv_pf_mm_map(l4_uint64_t pa, l4_uint32_t size, l4_uint32_t flags, l4_addr_t *va);
int qv_pf_mm_map_s_drm(l4_uint64_t pa, l4_uint32_t size, l4_uint32_t flags, l4_addr_t *va);
int qv_pf_mm_map_ns(l4_uint64_t pa, l4_uint32_t size, l4_uint32_t flags, l4_addr_t *va);
/* 0, or -1 when the function's own list has no mapping at va. */
int qv_pf_mm_unmap(l4_addr_t va);
int qv_pf_mm_unmap_s_drm(l4_addr_t va);
int qv_pf_mm_unmap_ns(l4_addr_t va);
/* Cache maintenance over a mapping of qv_pf_mm_map: invalidate, or clean
 * and invalidate. 0, or -1 when there is no such mapping. */
int qv_pf_mm_inv_cache(l4_addr_t va);
int qv_pf_mm_flush_cache(l4_addr_t va);
int qv_pf_mm_stub1(void);
int qv_pf_mm_stub2(void);

#ifdef __cplusplus
}
#endif
