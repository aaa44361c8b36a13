// What the files of lib_sst_client share.
#pragma once

#include <sst_request.h>
#include <trlog.h>

#include "sst_client.h"

#define SST_LOG(level, fmt, ...) log_msg(2, level, fmt "\n", ##__VA_ARGS__)
#define SST_ERR(fmt, ...) \
  log_msg(2, 5, "[%s:%d/%s] <err> %s" fmt "\n", "lib_qrn", __LINE__, __func__, "", ##__VA_ARGS__)

namespace sst {

// One request on a session: packs it, sends it without time-out and
// unpacks the reply into *reply_msg / *reply. 0 or the failing step's code
// (logged); a reply without opcode and status gives SST_E_NO_REPLY.
int exchange(unsigned long session, dev_msg *request, dev_msg *reply_msg, sst_reply *reply);
// The session's record with a mapped shared buffer, or null.
sst_req_entry *shared_buffer_of(unsigned long session);

}  // namespace sst
