// A buffer over a range of RPMB blocks: read on first access, written back
// when committed (or released) while dirty.
#ifndef QV_SEC_STORE_BLOCKS_REF_H
#define QV_SEC_STORE_BLOCKS_REF_H

#include <cstdint>
#include <vector>

#include "sec_store_device.h"

class Secure_store_blocks_ref {
 public:
  Secure_store_blocks_ref(Sec_store_device &device, uint32_t first, uint32_t count);
  ~Secure_store_blocks_ref();  // commits a dirty buffer; a failure is logged
  Secure_store_blocks_ref(const Secure_store_blocks_ref &) = delete;
  Secure_store_blocks_ref &operator=(const Secure_store_blocks_ref &) = delete;

  uint32_t first() const { return first_; }
  uint32_t count() const { return count_; }
  uint32_t size() const { return static_cast<uint32_t>(buffer_.size()); }
  bool not_read() const { return not_read_; }

  // Reads the range while it has not been read yet; 0 or the device's code.
  int read();
  uint8_t *data() { return buffer_.data(); }
  void mark_dirty() { dirty_ = true; }
  // The caller replaced every byte of the range: it needs no read first.
  void mark_overwritten() { not_read_ = false; dirty_ = true; }
  void fill_zero();
  // Writes the range when dirty; 0 or the device's code (the buffer stays
  // dirty on failure).
  int commit();
  // Forgets the changes of a range whose write was given up, so releasing it
  // writes nothing.
  void discard() { dirty_ = false; }

 private:
  Sec_store_device &device_;
  uint32_t first_;
  uint32_t count_;
  std::vector<uint8_t> buffer_;
  bool dirty_ = false;
  bool not_read_ = true;
};

#endif
