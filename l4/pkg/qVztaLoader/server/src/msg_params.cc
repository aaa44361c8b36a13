/*
 * Translates parameters both ways around a TA call. On the way in, each message parameter is
 * checked and becomes a TEE_Param plus a four-bit type in one packed word. On the way out, that
 * word alone decides which fields are written back to the message.
 */
#include "msg_params.h"

#include <string.h>

#include "loader_log.h"
#include "zta_shm_layout.h"

namespace {

// GlobalPlatform parameter types.
enum : uint32_t {
  TEE_PARAM_NONE = 0,
  TEE_PARAM_VALUE_INPUT = 1,
  TEE_PARAM_MEMREF_INPUT = 5,
};

// memcpy lets the destination have any alignment.
void store_u64(uint8_t *p, uint64_t v) { memcpy(p, &v, sizeof(v)); }

}  // namespace

TEE_Result set_mem_param(shm_pool const &pool, optee_msg_param const *in, uint32_t n,
                         TEE_Param out[4], uint32_t *types) {
  // Cleared before any check, so unused slots read as none; after a failure, slots already
  // converted stay filled.
  memset(out, 0, 4 * sizeof(TEE_Param));
  *types = 0;
  if (n > OPTEE_MSG_MAX_TA_PARAMS) return TEE_ERROR_BAD_PARAMETERS;
  for (uint32_t i = 0; i < n; ++i) {
    optee_msg_param const &p = in[i];
    if (p.attr & (OPTEE_MSG_ATTR_META | OPTEE_MSG_ATTR_NONCONTIG)) return TEE_ERROR_BAD_PARAMETERS;
    uint64_t type = p.attr & OPTEE_MSG_ATTR_TYPE_MASK;
    uint32_t tee_type;
    if (type == OPTEE_MSG_ATTR_TYPE_NONE) {
      tee_type = TEE_PARAM_NONE;
    } else if (type >= OPTEE_MSG_ATTR_TYPE_VALUE_INPUT && type <= OPTEE_MSG_ATTR_TYPE_VALUE_INOUT) {
      tee_type = TEE_PARAM_VALUE_INPUT + uint32_t(type - OPTEE_MSG_ATTR_TYPE_VALUE_INPUT);
      out[i].value.a = static_cast<uint32_t>(p.a);
      out[i].value.b = static_cast<uint32_t>(p.b);
    } else if (type >= OPTEE_MSG_ATTR_TYPE_TMEM_INPUT && type <= OPTEE_MSG_ATTR_TYPE_TMEM_INOUT) {
      uint32_t size = static_cast<uint32_t>(p.b);
      // The range must be checked before pool.local turns the client's address into a pointer; the
      // size checked is the truncated one the TA gets.
      if (!pool.check_value(p.a, size)) {
        ZTA_LOADER_ERR("bad memref buffer pa 0x%llx size 0x%x\n",
                       static_cast<unsigned long long>(p.a), size);
        return TEE_ERROR_BAD_PARAMETERS;
      }
      // An output buffer gives 5 + 1 = 6; as parameter 1 it adds 0x60 to types.
      tee_type = TEE_PARAM_MEMREF_INPUT + uint32_t(type - OPTEE_MSG_ATTR_TYPE_TMEM_INPUT);
      out[i].memref.buffer = pool.local(p.a);
      out[i].memref.size = size;
    } else {
      return TEE_ERROR_BAD_PARAMETERS;
    }
    *types |= tee_type << (4 * i);
  }
  return TEE_SUCCESS;
}

void copy_back_params(uint8_t *dst, uint32_t n, uint32_t types, TEE_Param const params[4]) {
  for (uint32_t i = 0; i < n && i < OPTEE_MSG_MAX_TA_PARAMS; ++i) {
    uint8_t *p = dst + i * sizeof(optee_msg_param);
    uint32_t t = zta_param_type(types, i);
    if (zta_is_value_out(t)) {
      store_u64(p + offsetof(optee_msg_param, a), params[i].value.a);
      store_u64(p + offsetof(optee_msg_param, b), params[i].value.b);
    } else if (t == 6 || t == 7) {
      store_u64(p + offsetof(optee_msg_param, b), params[i].memref.size);
    }
  }
}
