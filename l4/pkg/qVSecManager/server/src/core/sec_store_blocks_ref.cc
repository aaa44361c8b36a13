/*
 * Buffers a run of device blocks in memory, with one flag for whether the contents are real and
 * one for whether they need writing. Callers read or overwrite the range, mark it dirty, then
 * commit; the destructor commits what is left, so the device must outlive this object.
 */
#include "sec_store_blocks_ref.h"

#include <algorithm>

#include "sec_log.h"
#include "sec_store_partition.h"

namespace {
constexpr char kModule[] = "sec_store_blocks_ref";
}

Secure_store_blocks_ref::Secure_store_blocks_ref(Sec_store_device &device, uint32_t first,
                                                 uint32_t count)
    : device_(device), first_(first), count_(count), buffer_(size_t{count} * kSecBlockSize, 0) {}

Secure_store_blocks_ref::~Secure_store_blocks_ref() { commit(); }

int Secure_store_blocks_ref::read() {
  if (!not_read_) return 0;
  // On failure not_read_ stays set, so a later call tries the device again.
  int rc = device_.read_cp_blocks(first_, buffer_.data(), size());
  if (rc != 0) {
    SEC_LOG_ERR(kModule, "read data failed, block %d, size %d", first_, size());
    return rc;
  }
  not_read_ = false;
  return 0;
}

void Secure_store_blocks_ref::fill_zero() {
  std::fill(buffer_.begin(), buffer_.end(), 0);
  // Every byte is now defined, so commit accepts the range without a read.
  not_read_ = false;
  dirty_ = true;
}

int Secure_store_blocks_ref::commit() {
  if (!dirty_) return 0;
  // A range never read holds zeros, not the device's bytes: writing it back
  // would destroy them.
  int rc = not_read_ ? -1 : device_.write_cp_blocks(first_, buffer_.data(), size());
  if (rc != 0) {
    SEC_LOG_ERR(kModule, "write data failed, block %d, size %d", first_, size());
    return rc;
  }
  dirty_ = false;
  return 0;
}
