// The storage server's start-up: the partition table, the partition gates,
// the monitor's root-of-trust records and RPMB mode, the announcement.
#pragma once

#include "sst_server_state.h"

namespace sst {

enum : uint32_t {
  SMC_GET_ROT_INFO = 0x82000020,
  SMC_GET_RPMB_MODE = 0xB200000F,
};

// Steps up to the announcement: 0 when the server is ready to serve, else
// the result main returns.
int sst_start(Server_state &s);

// The main thread's server loop; never returns.
[[noreturn]] void sst_serve(Server_state &s);

}  // namespace sst
