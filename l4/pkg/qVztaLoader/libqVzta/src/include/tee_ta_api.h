// The GlobalPlatform types and entry points a trusted application supplies.
// TEE_UUID and the configuration record come from zta_ta_cfg.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "zta_ta_cfg.h"

typedef uint32_t TEE_Result;

typedef struct {
  uint32_t login;
  TEE_UUID uuid;
} TEE_Identity;

// Eight bytes on the 32-bit target: a buffer address and size, or two words.
typedef union {
  struct {
    void *buffer;
    uint32_t size;
  } memref;
  struct {
    uint32_t a;
    uint32_t b;
  } value;
} TEE_Param;

static_assert(sizeof(TEE_Identity) == 20, "TEE_Identity layout");

enum : uint32_t {
  TEE_SUCCESS = 0,
  TEE_ERROR_GENERIC = 0xFFFF0000,
  TEE_ERROR_BAD_PARAMETERS = 0xFFFF0006,
  TEE_ERROR_ITEM_NOT_FOUND = 0xFFFF0008,
  TEE_ERROR_OUT_OF_MEMORY = 0xFFFF000C,
  TEE_ERROR_BUSY = 0xFFFF000D,
  TEE_ERROR_COMMUNICATION = 0xFFFF000E,
  TEE_ERROR_SHORT_BUFFER = 0xFFFF0010,
  TEE_ERROR_TARGET_DEAD = 0xFFFF3024,
  TEE_ORIGIN_TEE = 3,
  TEE_ORIGIN_TRUSTED_APP = 4,
  TEE_LOGIN_TRUSTED_APP = 1,
};

// A session from this TA to another one; opaque to the TA's code.
typedef struct __TEE_TASessionHandle *TEE_TASessionHandle;

extern "C" {
// Supplied by the TA image: its configuration record (qv_ta_image).
extern struct ta_cfg const *_ta_cfg;
TEE_Result TA_CreateEntryPoint(void);
void TA_DestroyEntryPoint(void);
TEE_Result TA_OpenSessionEntryPoint(uint32_t paramTypes, TEE_Param params[4], void **sessionContext);
TEE_Result TA_InvokeCommandEntryPoint(void *sessionContext, uint32_t commandID, uint32_t paramTypes,
                                      TEE_Param params[4]);
void TA_CloseSessionEntryPoint(void *sessionContext);

// Supplied by the framework.
extern TEE_Identity tee_secure_info;
extern TEE_UUID zta_uuid;

// Sessions to other TAs, through the loader's "ta_manager" bridges.
TEE_Result TEE_OpenTASession(TEE_UUID const *destination, uint32_t cancellationRequestTimeout,
                             uint32_t paramTypes, TEE_Param params[4], TEE_TASessionHandle *session,
                             uint32_t *returnOrigin);
TEE_Result TEE_InvokeTACommand(TEE_TASessionHandle session, uint32_t cancellationRequestTimeout,
                               uint32_t commandID, uint32_t paramTypes, TEE_Param params[4],
                               uint32_t *returnOrigin);
void TEE_CloseTASession(TEE_TASessionHandle session);
// The caller of the latest invoke (login, UUID); zero during an open.
TEE_Result TEE_GetCallerInfo(TEE_Identity *caller);
}
