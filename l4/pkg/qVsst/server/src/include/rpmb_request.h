// Storage requests 6 (write) and 7 (read) on an RPMB area: partition-
// relative block numbers, the cut at the area's end, per-block
// encipherment and the retries of counter failures.
#pragma once

#include <stdint.h>

#include <functional>

#include "rpmb_block_cipher.h"
#include "rpmb_device.h"

namespace sst {

struct Rpmb_area {
  uint32_t start;  // bytes from the start of the RPMB
  uint32_t blocks; // 256-byte blocks
  bool readable;
  bool writable;
  Block_key *key;  // the partition's own key (crypto type 3)
  Keystream keystream = {};  // a moved dynamic area keeps where it began
};

struct Rpmb_status {
  int32_t status;
  bool reply;  // false: the request ends without reply data (label -1)
};

struct Rpmb_context {
  Rpmb_device &device;
  Key_source &keys;
  Block_key &tee_key;
  // The binding refresh, run again before a request while it has failed.
  std::function<int()> const *binding_refresh = nullptr;
};

// shm holds the data (write) or receives it (read); size at most shm_size.
Rpmb_status rpmb_request_write(Rpmb_context &ctx, Rpmb_area const &area, uint32_t block, uint32_t size,
                               uint32_t crypto, uint8_t *shm, uint32_t shm_size);
Rpmb_status rpmb_request_read(Rpmb_context &ctx, Rpmb_area const &area, uint32_t block, uint32_t size,
                              uint32_t crypto, uint8_t *shm, uint32_t shm_size);

}  // namespace sst
