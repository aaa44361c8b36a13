// The loader's session layer as the request decoder calls it: one client
// context for every normal-world request, and open, invoke and close with
// parameters already in the GlobalPlatform form.
#pragma once

#include <stdint.h>

#include "client_presence.h"
#include "tee_ta_api.h"

struct client_context;

// Who opens a session: the TA's UUID, the GlobalPlatform login and the
// client's UUID (all zero for the public login).
struct client_identity {
  TEE_UUID uuid;
  uint32_t login;
  TEE_UUID client_uuid;
};

static_assert(sizeof(client_identity) == 36, "identity record layout");

// 0 with *ctx set.
int create_client_context(client_context **ctx);
// The same, for clients of the session API other than the request path.
int init_client_context(client_context **ctx);
// Releases every session opened in ctx, then ctx itself; an unknown ctx
// is left alone.
void finalize_client_context(client_context *ctx);

// client: who the open is for, when the normal world can tell it went
// away meanwhile (client_presence.h); null for a client that holds the
// open until its end.
TEE_Result TEE_OpenSession(client_context *ctx, client_identity const *id, uint32_t paramTypes,
                           TEE_Param params[4], uint32_t *session, uint32_t *origin,
                           Client_presence const *client = nullptr);
TEE_Result TEE_InvokeCommand(uint32_t session, uint32_t command, uint32_t paramTypes,
                             TEE_Param params[4], uint32_t *origin);
void TEE_CloseSession(uint32_t session);
