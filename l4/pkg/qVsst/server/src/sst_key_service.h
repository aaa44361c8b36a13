// The key service through libkey.
#pragma once

#include "sst_nw_vfs.h"

namespace sst {

class Libkey_source : public Key_source {
 public:
  int get_key(int type, uint8_t *out, uint32_t len) override;
  int derive_key(char const *label, uint32_t label_len, uint8_t *out, uint32_t *len) override;
};

}  // namespace sst
