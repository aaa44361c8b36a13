// Stand-in for the session layer until TAs can be launched: no TA can be
// found or started, so every open fails as a failed launch does, and no
// session exists to invoke or close.
#include "loader_log.h"
#include "session_layer.h"

struct client_context {};

int create_client_context(client_context **ctx) {
  static client_context the_context;
  *ctx = &the_context;
  return 0;
}

TEE_Result TEE_OpenSession(client_context *, client_identity const *, uint32_t, TEE_Param *,
                           uint32_t *session, uint32_t *origin) {
  constexpr TEE_Result kItemNotFound = 0xFFFF0008;
  ZTA_LOADER_ERR("failed (%x) to create ZTA\n\n", kItemNotFound);
  *session = 0;
  *origin = TEE_ORIGIN_TEE;
  return kItemNotFound;
}

TEE_Result TEE_InvokeCommand(uint32_t, uint32_t, uint32_t, TEE_Param *, uint32_t *origin) {
  *origin = TEE_ORIGIN_TEE;
  return TEE_ERROR_BAD_PARAMETERS;
}

void TEE_CloseSession(uint32_t) {}
