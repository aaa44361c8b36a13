// The handlers of the normal world's commands 0x40-0x47. Each gets the
// gate's private copy of one queue entry and leaves it as it is: the
// normal world gets its entry back as the acknowledgement.
#pragma once

#include <nq_protocol.h>

#include "dispatcher.h"

namespace gate {

void driver_init(nq_entry *e);              // 0x40
void trigger(nq_entry *e);                  // 0x41
void core_tee_go(nq_entry *e);              // 0x42 (start_phases.cc)
void handle_clientapi_request(nq_entry *e); // 0x43
// 0x43 before it goes to a worker: a client message (sub-command 0) with
// a sequence is taken from the driver first (echoed untouched when it was
// withdrawn), then answered busy in its record while its TA has half the
// workers, or while every worker is occupied and its TA has a message in
// flight already or no spare worker is left; other sub-commands wait for
// a worker.
bool clientapi_busy(nq_entry *e, Room room, unsigned workers);
void ree_answer(nq_entry *e);               // 0x44, queue 3
void driver_call(nq_entry *e);              // 0x45
void handle_config_request(nq_entry *e);    // 0x47

// Start-up step 4: table 1 in the order 0x40, 0x41, 0x42, 0x43 (with its
// busy answer), 0x45, 0x47, all with a reply; table 2: 0x44.
void register_handlers();

}  // namespace gate
