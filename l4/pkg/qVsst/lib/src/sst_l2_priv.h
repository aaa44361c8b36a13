// What the file calls of lib_sst_client share.
#pragma once

#include <sst_l2_cmd.h>

#include "sst_client_priv.h"

namespace sst {

// The command record and the data after it in the connection's buffer.
struct L2_buffer {
  sst_l2_cmd *cmd;
  uint8_t *data;
  size_t room;
};

// Adds a reference to the connection, opening it on the first. 0 or -1.
int l2_init();
// Drops a reference, closing the connection with the last. 0 or -1.
int l2_uninit();
// The connection's buffer; cmd is null (logged) when there is none.
L2_buffer l2_buffer();
// Storage request 64: the reply's status or the failing step's code.
int l2_send();

}  // namespace sst
