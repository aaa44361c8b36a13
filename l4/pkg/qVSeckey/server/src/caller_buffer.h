// A caller's buffer in the dataspace that came with a TZ_crypto request:
// the page-aligned range covering [offset, offset + length) attached
// anywhere in the server, detached again when the object goes.
#pragma once

#include <l4/sys/types.h>
#include <stddef.h>
#include <stdint.h>

namespace seckey {

class Caller_buffer {
 public:
  Caller_buffer() = default;
  ~Caller_buffer();
  Caller_buffer(Caller_buffer const &) = delete;
  Caller_buffer &operator=(Caller_buffer const &) = delete;

  // Attaches the range of the dataspace in ds; false (logged) when the
  // range does not lie inside the dataspace or cannot be attached. A zero
  // length attaches nothing and succeeds.
  bool map(l4_cap_idx_t ds, uint32_t offset, uint32_t length);

  uint8_t *data() const { return data_; }
  size_t size() const { return length_; }

 private:
  void *region_ = nullptr;
  uint8_t *data_ = nullptr;
  size_t length_ = 0;
};

}  // namespace seckey
