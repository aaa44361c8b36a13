// Cache maintenance, delay, and contiguous memory for device buffers.
#include <l4/re/c/mem_alloc.h>
#include <l4/re/c/rm.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/cache.h>
#include <l4/util/util.h>
#include <tvm_mem_op.h>

#include "tvm_log.h"

namespace {

// The buffer must be physically contiguous for a device that addresses it by one base address, and
// pinned so that this address stays valid.
constexpr unsigned long kContiguousPinned = L4RE_MA_CONTINUOUS | L4RE_MA_PINNED;
constexpr unsigned long kSearchEager = L4RE_RM_SEARCH_ADDR | L4RE_RM_EAGER_MAP;
// The alignment is given as a power of two: 2^12 is 4096 bytes.
constexpr unsigned char kPageOrder = 12;

}  // namespace

extern "C" {

int tvm_cache_clean_data(unsigned long start, unsigned long end) { return int(l4_cache_clean_data(start, end)); }
int tvm_cache_flush_data(unsigned long start, unsigned long end) { return int(l4_cache_flush_data(start, end)); }
// Invalidating discards cached writes that have not reached memory, whereas flushing writes them
// back first.
int tvm_cache_inv_data(unsigned long start, unsigned long end) { return int(l4_cache_inv_data(start, end)); }

int tvm_delay(unsigned long ms) {
  l4_sleep(int(ms));
  return 0;
}

// On entry *addr is the address where the search for a free region starts; on success it holds the
// mapped address. The steps are allocate, attach, then look up the physical address, and a failing
// step releases what the earlier ones took.
int tvm_create_cmem(unsigned long size, unsigned long *ds, unsigned long *addr, uint64_t *phys) {
  if (!ds || !addr || !phys) return -1;
  l4_cap_idx_t slot = l4re_util_cap_alloc();
  *ds = slot;
  // *ds is already written here, so after a failure the caller must go by the return value and not
  // by *ds.
  if (l4_is_invalid_cap(slot)) {
    TVM_ERR("alloc cap is error\n");
    return -1;
  }
  if (l4re_ma_alloc(size, slot, kContiguousPinned) != 0) {
    l4re_util_cap_free(slot);
    TVM_ERR("Could not get LCDC memory.\n");
    return -1;
  }
  void *a = reinterpret_cast<void *>(*addr);
  if (l4re_rm_attach(&a, size, kSearchEager, slot, 0, kPageOrder) != 0) {
    TVM_ERR("can not attach memory\n");
    // The index is given back only once the memory is freed, since until then it still names the
    // dataspace.
    if (l4re_ma_free(slot) == 0) l4re_util_cap_free(slot);
    return -1;
  }
  *addr = reinterpret_cast<unsigned long>(a);
  l4_uint64_t pa = 0;
  l4_size_t contiguous = 0;
  // One base address has to cover the whole buffer: with size 0x5000, a contiguous run of 0x4000
  // is refused.
  if (l4re_ds_phys(slot, 0, &pa, &contiguous) == 0 && contiguous >= size) {
    *phys = pa;
    return 0;
  }
  TVM_ERR("Getting the physical address failed or not contiguous\n");
  if (tvm_distroy_mem_space(ds, *addr) != 0) TVM_ERR("free mem fail\n");
  return -1;
}

// Undoes tvm_create_cmem in reverse: unmap, free the memory, then release the index. A failing
// step returns -1 and leaves the later ones undone.
int tvm_distroy_mem_space(unsigned long *ds, unsigned long addr) {
  if (!ds) return -1;
  if (l4re_rm_detach_srv(addr, 1, nullptr, 0, L4RE_THIS_TASK_CAP) < 0) {
    TVM_ERR("Could not detach dma space \n");
    return -1;
  }
  if (l4re_ma_free(*ds) != 0) {
    TVM_ERR("Could not free dma space. \n");
    return -1;
  }
  l4re_util_cap_free(*ds);
  TVM_LOG(3, "distroy_dma_space memory \n");
  return 0;
}

}  // extern "C"
