// The operation table: allocation, region mapping and user mapping, each
// switchable to a version that logs every call.
#include <qv_pf_mm.h>
#include <stdlib.h>

#include "drv_priv.h"

namespace {

// Log lines carry this name, the same one irq_wait.cc uses, rather than the name of this source.
constexpr char kFile[] = "drv_fwk.c";
#define FWK_ERR(fn, fmt, ...) DREL_ERR_AT(kFile, fn, fmt, ##__VA_ARGS__)

// Region flag -> mapping flag of the memory client.
struct Flag_map {
  l4_uint32_t region, mapping;
};
// Two region bits, 0x08 and 0x10, lead to the same mapping flag. A bit with no row here adds
// nothing to the result.
constexpr Flag_map kFlags[] = {
    {0x01, QV_PF_MM_CACHED}, {0x02, QV_PF_MM_WRITABLE}, {0x08, QV_PF_MM_SECURE_IO},
    {0x10, QV_PF_MM_SECURE_IO}, {0x80, QV_PF_MM_DRM},
};

// Collects the mapping flag of each region bit that is set: 0x13 is 0x01, 0x02 and 0x10, and gives
// cached, writable and secure IO. The executable bit is logged but does not fail the mapping.
l4_uint32_t get_translated_mem_flags(l4_uint32_t flags) {
  if (flags & DREL_MAP_EXECUTABLE)
    FWK_ERR("get_translated_mem_flags", "drel_mmap_region : DREL_MAP_EXECUTABLE not supported\n");
  l4_uint32_t out = 0;
  for (Flag_map const &f : kFlags)
    if (flags & f.region) out |= f.mapping;
  return out;
}

// Keeps the low 32 bits to suit the %x of the log lines; the result is for printing, not for use
// as an address.
unsigned addr32(void const *p) { return unsigned(reinterpret_cast<l4_addr_t>(p)); }

}  // namespace

extern "C" {

// The order must follow drel_op_table_t. The table starts with the versions that do not log, and
// the setters below overwrite its entries in place.
drel_op_table_t drel_op_table = {
    malloc, realloc, free, drel_mmap_region_release, drel_unmmap_region_release,
    drel_map_user_release, drel_unmap_user_release,
};

void *drel_malloc(size_t size) { return drel_op_table.malloc(size); }
void *drel_realloc(void *p, size_t size) { return drel_op_table.realloc(p, size); }
void drel_free(void *p) { drel_op_table.free(p); }

int drel_set_mem_op_debug_mode(void) {
  drel_op_table.malloc = drel_malloc_debug;
  drel_op_table.realloc = drel_realloc_debug;
  drel_op_table.free = drel_free_debug;
  return 0;
}

// Calls malloc itself, not drel_malloc, which would lead back here through the table and never
// end. A failed allocation shows as buffer 0x0.
void *drel_malloc_debug(size_t size) {
  void *p = malloc(size);
  FWK_ERR("drel_malloc_debug", "[KELD_MALLOC] buf-- 0x%x -- size -- %d --\n", addr32(p), int(size));
  return p;
}

void *drel_realloc_debug(void *p, size_t size) {
  // The old address is logged before realloc may release it. If the resize fails, the old block
  // stays allocated although this line was printed.
  if (p) FWK_ERR("drel_realloc_debug", "[KELD_FREE] buf -- 0x%x --\n", addr32(p));
  void *q = realloc(p, size);
  // A size of 0 is traced as a free alone, with no allocation line after it.
  if (size != 0)
    FWK_ERR("drel_realloc_debug", "[KELD_MALLOC] buf-- 0x%x -- size -- %d --\n", addr32(q), int(size));
  return q;
}

void drel_free_debug(void *p) {
  FWK_ERR("drel_free_debug", "[KELD_FREE] buf -- 0x%x --\n", addr32(p));
  free(p);
}

int drel_mmap_region(l4_uint64_t pa, void **va, l4_uint32_t size, l4_uint32_t flags) {
  return drel_op_table.mmap_region(pa, va, size, flags);
}

int drel_unmmap_region(void *va, l4_uint32_t size) { return drel_op_table.unmmap_region(va, size); }

int drel_set_mmap_region_debug_mode(void) {
  drel_op_table.mmap_region = drel_mmap_region_debug;
  drel_op_table.unmmap_region = drel_unmmap_region_debug;
  return 0;
}

// The address goes through a local, so the caller's *va changes only on success; on failure it
// keeps its old value and -1 is returned.
int drel_mmap_region_release(l4_uint64_t pa, void **va, l4_uint32_t size, l4_uint32_t flags) {
  l4_addr_t at = 0;
  if (qv_pf_mm_map_s_drm(pa, size, get_translated_mem_flags(flags), &at) != 0) {
    FWK_ERR("drel_mmap_region_release", "map phys memory fail\n");
    return -1;
  }
  *va = reinterpret_cast<void *>(at);
  return 0;
}

// The size is unnamed because the memory client unmaps by address alone.
int drel_unmmap_region_release(void *va, l4_uint32_t) {
  if (qv_pf_mm_unmap_s_drm(reinterpret_cast<l4_addr_t>(va)) != 0) {
    FWK_ERR("drel_unmmap_region_release", "unmap phys memory fail\n");
    return -1;
  }
  return 0;
}

int drel_mmap_region_debug(l4_uint64_t pa, void **va, l4_uint32_t size, l4_uint32_t flags) {
  FWK_ERR("drel_mmap_region_debug", "[KELD_REGION_MAP_START] pa--0x%llx--size--0x%x--flags--0x%x--\n",
          static_cast<unsigned long long>(pa), size, flags);
  // Goes straight to the release version, since the table entry points back to this function in
  // debug mode.
  int r = drel_mmap_region_release(pa, va, size, flags);
  // *va is read only after success: a failed mapping does not write it, and the caller may have
  // left it unset. Failure is logged as 0x0.
  FWK_ERR("drel_mmap_region_debug", "[KELD_REGION_MAP_END] va--0x%x-- \n", r == 0 ? addr32(*va) : 0u);
  return r;
}

int drel_unmmap_region_debug(void *va, l4_uint32_t size) {
  FWK_ERR("drel_unmmap_region_debug", "[KELD_REGION_UNMAP_START] va--0x%x--size--0x%x--\n", addr32(va),
          size);
  int r = drel_unmmap_region_release(va, size);
  // This line is printed after a failed unmapping too, so it marks the return of the call; the
  // result itself goes to the caller in r.
  FWK_ERR("drel_unmmap_region_debug", "[KELD_REGION_UNMAP_END] \n");
  return r;
}

int drel_map_user(void **va, l4_uint32_t client_address, l4_uint32_t size, l4_uint32_t flags) {
  return drel_op_table.map_user(va, client_address, size, flags);
}

int drel_unmap_user(void *va) { return drel_op_table.unmap_user(va); }

// Map and unmap are switched together, so the trace shows both ends of a user mapping made from
// then on.
int drel_set_map_user_debug_mode(void) {
  drel_op_table.map_user = drel_map_user_debug;
  drel_op_table.unmap_user = drel_unmap_user_debug;
  return 0;
}

int drel_map_user_debug(void **va, l4_uint32_t client_address, l4_uint32_t size, l4_uint32_t flags) {
  FWK_ERR("drel_map_user_debug", "[KELD_USER_MAP_START] from --0x%x-- size --0x%x-- flags--0x%x--\n",
          client_address, size, flags);
  int r = drel_map_user_release(va, client_address, size, flags);
  // As with regions, the mapped address is read only when r is 0, and a failure prints 0x0.
  FWK_ERR("drel_map_user_debug", "[KELD_USER_MAP_END] va --0x%x--\n", r == 0 ? addr32(*va) : 0u);
  return r;
}

int drel_unmap_user_debug(void *va) {
  FWK_ERR("drel_unmap_user_debug", "[KELD_USER_UNMAP_START] va --0x%x--\n", addr32(va));
  int r = drel_unmap_user_release(va);
  FWK_ERR("drel_unmap_user_debug", "[KELD_USER_UNMAP_END] \n");
  return r;
}

}  // extern "C"
