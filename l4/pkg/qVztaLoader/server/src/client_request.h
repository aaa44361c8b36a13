// One client request: the record at a physical address in the parameter
// pool is checked, decoded into the session layer's form, carried out and
// answered in place.
#pragma once

#include <stdint.h>

#include "session_layer.h"
#include "shm_pool.h"

// size_word is what the gate sent beside the address; it is only logged,
// the record's own parameter count decides its length.
void handle_client_request(shm_pool const &pool, client_context *ctx, uint64_t pa,
                           uint32_t size_word);
