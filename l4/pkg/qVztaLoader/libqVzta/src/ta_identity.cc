// The TA's own UUID, copied from its configuration record before main runs.
#include "tee_ta_api.h"

TEE_UUID zta_uuid;

namespace {
__attribute__((constructor)) void fill_zta_uuid() {
  if (_ta_cfg) zta_uuid = _ta_cfg->uuid;
}
}  // namespace
