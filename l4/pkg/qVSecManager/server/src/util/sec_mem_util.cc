/*
 * Wraps the life of a dataspace: allocate_memory takes a capability slot and backs it with memory,
 * the attach calls map it whole, and free_memory gives both back. Attaching does not pass on
 * ownership, so detaching leaves the dataspace allocated.
 */
#include "sec_mem_util.h"

#include <l4/re/c/mem_alloc.h>
#include <l4/re/c/rm.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/task.h>

#include "sec_log.h"

namespace {
constexpr char kModule[] = "sec_mem_util";
// A power of two, as the region manager expects: 2^12 aligns attachments to 4096 bytes.
constexpr unsigned char kPageAlign = 12;
}  // namespace

l4re_ds_t allocate_memory(long size) {
  if (size < 1) {
    SEC_LOG_ERR(kModule, "incorrect parameter, size=%ld", size);
    return L4_INVALID_CAP;
  }
  l4re_ds_t ds = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(ds)) {
    SEC_LOG_ERR(kModule, "dataspace cap allocation failed");
    return L4_INVALID_CAP;
  }
  if (l4re_ma_alloc(static_cast<unsigned long>(size), ds, 0) != 0) {
    SEC_LOG_ERR(kModule, "memory allocation failed");
    // No dataspace came into being, so just the slot has to be returned.
    l4re_util_cap_free(ds);
    return L4_INVALID_CAP;
  }
  return ds;
}

void *attach_memory(l4re_ds_t ds) {
  if (l4_is_invalid_cap(ds)) {
    SEC_LOG_ERR(kModule, "invalid dataspace cap");
    return nullptr;
  }
  void *addr = nullptr;
  const long size = l4re_ds_size(ds);
  if (size <= 0 ||
      l4re_rm_attach(&addr, static_cast<unsigned long>(size), L4RE_RM_SEARCH_ADDR, ds, 0,
                     kPageAlign) != 0) {
    SEC_LOG_ERR(kModule, "map dataspace to address space failed");
    return nullptr;
  }
  return addr;
}

void detach_memory(void *addr) {
  if (addr) l4re_rm_detach(addr);
}

int free_memory(l4re_ds_t ds) {
  // The slot is released only after the memory is freed; on failure it stays allocated and the
  // caller's capability index is still reserved.
  const long rc = l4re_ma_free(ds);
  if (rc != 0) {
    SEC_LOG_ERR(kModule, "free memory failed");
    return static_cast<int>(rc);
  }
  l4re_util_cap_free(ds);
  return 0;
}

int attach_dataspace(l4re_ds_t ds, void **addr, unsigned long *size, Sec_ds_region *region) {
  if (l4_is_invalid_cap(ds) || l4_task_cap_valid(L4RE_THIS_TASK_CAP, ds).label() != 1) {
    SEC_LOG_ERR(kModule, "cap is not valid");
    return -1;
  }
  const long ds_size = l4re_ds_size(ds);
  void *at = nullptr;
  // A negative size is passed on as the error code, and size 0 becomes -L4_EINVAL, so rc is 0 only
  // after a real attach.
  const int rc = ds_size <= 0 ? static_cast<int>(ds_size ? ds_size : -L4_EINVAL)
                              : l4re_rm_attach(&at, static_cast<unsigned long>(ds_size),
                                               L4RE_RM_SEARCH_ADDR, ds, 0, kPageAlign);
  if (rc != 0) {
    SEC_LOG_ERR(kModule, "Failed(%d) to attach ds", rc);
    return rc;
  }
  if (region) {
    // The old attachment goes only once the new one is in place, so a failed call leaves the
    // region as it was. The region's addr must therefore be null before first use.
    if (region->addr) l4re_rm_detach(region->addr);
    region->addr = at;
    region->rm = l4re_env()->rm;
  }
  if (addr) *addr = at;
  if (size) *size = static_cast<unsigned long>(ds_size);
  return 0;
}
