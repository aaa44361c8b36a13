/*
 * Attaches whole pages around a caller's byte range and points data_ at the first requested byte.
 * The members are set only after a successful attach, so the destructor has nothing to undo after
 * a failed or zero-length map.
 */
#include "caller_buffer.h"

#include <l4/re/c/dataspace.h>
#include <l4/re/c/rm.h>
#include <l4/sys/err.h>

#include "seckey_log.h"

namespace seckey {

namespace {

constexpr uint64_t kPage = 4096;

}  // namespace

bool Caller_buffer::map(l4_cap_idx_t ds, uint32_t offset, uint32_t length) {
  if (length == 0) return true;
  // The sum is taken in 64 bits: offset 0xFFFFF000 plus length 0x2000 would wrap to 0x1000 in 32
  // and pass the size check.
  uint64_t end = uint64_t(offset) + length;
  long ds_size = l4_is_valid_cap(ds) ? l4re_ds_size(ds) : -L4_EINVAL;
  if (ds_size < 0 || end > uint64_t(ds_size)) {
    SECKEY_ERR("failed(%d) to map user buffer\n", int(ds_size < 0 ? ds_size : -L4_ERANGE));
    return false;
  }
  // Offset 0x1234 with length 0x1000 gives first 0x1000 and last 0x3000, so two pages are attached
  // and data_ is region + 0x234.
  uint64_t first = offset & ~(kPage - 1);
  uint64_t last = (end + kPage - 1) & ~(kPage - 1);
  void *region = nullptr;
  int r = l4re_rm_attach(&region, (unsigned long)(last - first), L4RE_RM_SEARCH_ADDR, ds,
                         l4_addr_t(first), 12);
  if (r != 0) {
    SECKEY_ERR("failed(%d) to map user buffer\n", r);
    return false;
  }
  region_ = region;
  data_ = static_cast<uint8_t *>(region) + (offset - first);
  length_ = length;
  return true;
}

Caller_buffer::~Caller_buffer() {
  if (!region_) return;
  int r = l4re_rm_detach(region_);
  if (r != 0) SECKEY_ERR("failed(%d) to unmap user buffer\n", r);
}

}  // namespace seckey
