/*
 * Forwards both key calls to libkey, passing 0 as get_key's last argument, and returns libkey's
 * results unchanged.
 */
#include "sst_key_service.h"

#include <libkey.h>

namespace sst {

int Libkey_source::get_key(int type, uint8_t *out, uint32_t len) { return sst_get_key(type, out, len, 0); }

int Libkey_source::derive_key(char const *label, uint32_t label_len, uint8_t *out, uint32_t *len) {
  return sst_derive_key(label, label_len, out, len);
}

}  // namespace sst
