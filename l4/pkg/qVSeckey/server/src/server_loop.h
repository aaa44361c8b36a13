// The key server's service threads: each binds one named gate of the
// initial capability table to itself and serves it for ever.
#pragma once

#include <l4/cxx/ipc_server>

namespace seckey {

// Finds name in the initial capability table and binds that gate to the
// calling thread with obj as its label. False when that is not possible.
bool seckey_register(L4::Server_object *obj, char const *name);

// Answers the last request and waits for the next in one call (zero send
// time-out for the reply). With a valid rcv_slot, each wait opens a window
// for one capability there, and whatever arrived is dropped after the
// request so that no caller's capability outlives its request.
[[noreturn]] void seckey_server_loop(l4_cap_idx_t rcv_slot);

}  // namespace seckey
