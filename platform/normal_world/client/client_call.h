// One client call of the normal world, as its TEE client library makes it:
// the client message in the OP-TEE record layout written into the
// parameter pool, memory parameters in the pool's buffer space, posted to
// the gate (0x43/0) through the driver simulator's control object
// "nw_control", and read back once echoed.
#pragma once

#include <stdint.h>

#include <string>

#include "nw_client_protocol.h"

namespace nw_client {

// Waits until the TEE is up, registers the pool and maps it. False when
// any of that failed.
bool attach();

// Carries out a checked request (nw_client_check_request) whose input
// bytes follow it; fills *answer and appends the output bytes to *out.
void call(nw_client_request const &request, uint8_t const *input, nw_client_answer *answer, std::string *out);

}  // namespace nw_client
