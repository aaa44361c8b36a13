// The task's one reference-counted connection to the "sst_client" file
// partition, the library error, and storage request 64.
#include <cstring>

#include "sst_l2_priv.h"

namespace {

// While connected is set, refs is at least 1 and dev, session and space belong to the open
// session. All zeros is the closed state, which sst_l2_init_lib restores with one memset.
struct Connection {
  unsigned long dev;
  unsigned long session;
  unsigned refs;
  bool connected;
  sst_cap_space space;
};

Connection conn;
int l2_error;

}  // namespace

namespace sst {

// A file or directory left open keeps one reference. An unlink made meanwhile takes refs from 1 to
// 2 and back to 1, so the session outlives it.
int l2_init() {
  if (conn.connected) {
    ++conn.refs;
    return 0;
  }
  int r = Sst_Open("sst_client", &conn.dev, &conn.session);
  if (r != 0) {
    SST_ERR("open sst server failed,errno %#x.", r);
    return -1;
  }
  conn.space = sst_cap_space{{0, 0, 0}, 1};
  r = Sst_Open_Current_Cap_Space(conn.session, &conn.space);
  if (r != 0) {
    SST_ERR("open cap of sst server failed,errno %#x.", r);
    Sst_Close(conn.dev, conn.session);
    return -1;
  }
  // Set this late, a failure above leaves connected false and the next call opens afresh.
  conn.connected = true;
  conn.refs = 1;
  return 0;
}

int l2_uninit() {
  if (conn.refs > 1) {
    --conn.refs;
    return 0;
  }
  if (!conn.connected) return 0;
  int r = Sst_Close_Current_Cap_Space(conn.session, &conn.space);
  if (r != 0) {
    SST_ERR("close cap of sst server failed,errno %#x.", r);
    return -1;
  }
  r = Sst_Close(conn.dev, conn.session);
  if (r != 0) {
    SST_ERR("disconnect to sst server failed,errno %#x.", r);
    return -1;
  }
  // Reached once both closing steps succeeded; a failed step returns with connected and refs
  // unchanged.
  conn.connected = false;
  conn.refs = 0;
  return 0;
}

L2_buffer l2_buffer() {
  sst_req_entry *e = conn.connected ? shared_buffer_of(conn.session) : nullptr;
  if (!e || e->size < sizeof(sst_l2_cmd)) {
    SST_ERR("found the l2 share buffer failed.");
    return {nullptr, nullptr, 0};
  }
  auto *base = reinterpret_cast<uint8_t *>(e->addr);
  return {reinterpret_cast<sst_l2_cmd *>(base), base + sizeof(sst_l2_cmd), sst_l2_data_room(e->size)};
}

// The request has no payload because the command lies in the shared buffer, so it must be written
// there first. A 0 covers the request alone; the command's own result is in the record.
int l2_send() {
  dev_msg req, reply_msg;
  sst_encode_request(&req, 0, SST_OP_L2_REQUEST, SST_LEVEL_L2, nullptr, 0);
  sst_reply reply;
  int r = exchange(conn.session, &req, &reply_msg, &reply);
  return r != 0 ? r : reply.status;
}

}  // namespace sst

extern "C" {

void sst_l2_init_lib(void) {
  // An open connection is ended, else its session keeps the partition busy.
  if (conn.connected) {
    Sst_Close_Current_Cap_Space(conn.session, &conn.space);
    if (Sst_Close(conn.dev, conn.session) != 0) SST_ERR("disconnect to sst server failed,errno %#x.", -1);
  }
  std::memset(&conn, 0, sizeof conn);
  l2_error = 0;
}
int sst_l2_get_error(void) { return l2_error; }
int sst_l2_set_error(int err) { return l2_error = err; }
void sst_l2_clr_error(void) { l2_error = 0; }

}  // extern "C"
