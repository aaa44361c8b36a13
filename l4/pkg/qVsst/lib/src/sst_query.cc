// The server's queries: root path, keys, root-of-trust records, RPMB mode
// and key state.
#include <cstring>

#include "sst_client_priv.h"

namespace {

// Sends opcode with an optional one-byte argument. 0 with *reply filled
// when the server answered with status 0, else the failing code or status.
int query(unsigned long session, uint8_t opcode, uint8_t level, const uint8_t *arg, dev_msg *reply_msg,
          sst_reply *reply) {
  dev_msg req;
  sst_encode_request(&req, 0, opcode, level, arg, arg ? 1 : 0);
  int r = sst::exchange(session, &req, reply_msg, reply);
  if (r != 0) return r;
  // A positive status comes back too: sst_rpmb_get_key_status reads 1 and 2 as answers, so callers
  // must test for nonzero, not for negative.
  return reply->status;
}

// Requests 33, 37 and 40: level, length n, n bytes; n must be the asked len.
int fetch_record(unsigned long session, uint8_t opcode, uint8_t *buf, uint32_t len, const char *what) {
  // The length travels in one byte: without this check 256 would be cast to 0 and the wrong length
  // asked for.
  if (len > 0xFF) {
    SST_ERR("buffer size is invalid.");
    return -22;
  }
  uint8_t want = uint8_t(len);
  dev_msg reply_msg;
  sst_reply reply;
  int r = query(session, opcode, SST_LEVEL_L2, &want, &reply_msg, &reply);
  if (r != 0) return r;
  uint32_t n = sst_payload_u8(reply.payload, reply.payload_len, 1);
  // n must equal the caller's length, which is the room in buf, and the reply must really hold
  // that many bytes after the two leading ones. For len 32 that means at least 34 payload bytes.
  if (n != len || reply.payload_len < 2 + n) {
    SST_ERR("real %s lenght is %#x, but get buffer length is %#x.", what, n, len);
    return -22;
  }
  std::memcpy(buf, reply.payload + 2, n);
  return 0;
}

// Serves the calls that take a length of the caller's choice; sst_get_km4_rotinfo checks its one
// fixed length itself. Both failures end the call before a request is sent.
int check_buffer(const void *buf, uint32_t len) {
  if (!buf) {
    SST_ERR("buffer is invalid.");
    return -22;
  }
  if (len == 0) {
    SST_ERR("buffer size is invalid.");
    return -22;
  }
  return 0;
}

}  // namespace

extern "C" {

int sst_l2_vfs_get_root_path(unsigned long session, char *path, uint32_t len) {
  if (!path) {
    SST_ERR("pathname is invalid.");
    return -22;
  }
  if (len == 0) {
    SST_ERR("pathname length is invalid.");
    return -22;
  }
  dev_msg reply_msg;
  sst_reply reply;
  int r = query(session, SST_OP_GET_ROOT_PATH, SST_LEVEL_L2, nullptr, &reply_msg, &reply);
  if (r != 0) return r;
  uint32_t n = sst_payload_u8(reply.payload, reply.payload_len, 1);
  // n equal to len is refused as well, because the terminating zero needs a byte: a path of 10
  // characters needs len 11 and at least 12 payload bytes.
  if (n >= len || reply.payload_len < 2 + n) {
    SST_ERR("real path lenght is %#x, but the path buffer length is %#x.", n, len);
    return -22;
  }
  // Zeroing the whole buffer supplies the terminator; the n bytes copied next are not expected to
  // bring one.
  std::memset(path, 0, len);
  std::memcpy(path, reply.payload + 2, n);
  SST_LOG(2, "get path name is %s,length is %#x.", path, n);
  return 0;
}

int sst_get_huk(unsigned long session, uint8_t *key, uint32_t len) {
  if (int r = check_buffer(key, len)) return r;
  return fetch_record(session, SST_OP_GET_HUK, key, len, "hukey");
}

int sst_get_rotinfo(unsigned long session, uint8_t *buf, uint32_t len) {
  if (int r = check_buffer(buf, len)) return r;
  return fetch_record(session, SST_OP_GET_ROTINFO, buf, len, "sst get rotinfo");
}

int sst_get_km4_rotinfo(unsigned long session, uint8_t *buf, uint32_t len) {
  if (!buf) {
    SST_ERR("buffer is invalid.");
    return -22;
  }
  if (len != SST_KM4_ROTINFO_LEN) {
    SST_ERR("buffer size is invalid, %d!=96.", int(len));
    return -22;
  }
  return fetch_record(session, SST_OP_GET_KM4_ROTINFO, buf, len, "sst get km4 rotinfo");
}

int sst_get_rpmb_vir_flag(unsigned long session, uint8_t *flag) {
  if (!flag) {
    SST_ERR("flag is invalid.");
    return -22;
  }
  dev_msg reply_msg;
  sst_reply reply;
  int r = query(session, SST_OP_GET_RPMB_VIR_FLAG, SST_LEVEL_L2, nullptr, &reply_msg, &reply);
  if (r != 0) return r;
  // Status 0 with an empty payload leaves no byte to read, so it counts as no reply and *flag
  // stays as it was.
  if (reply.payload_len < 1) return SST_E_NO_REPLY;
  *flag = reply.payload[0];
  return 0;
}

int sst_rpmb_set_key(unsigned long session) {
  dev_msg reply_msg;
  sst_reply reply;
  int r = query(session, SST_OP_RPMB_SET_KEY, SST_LEVEL_L1, nullptr, &reply_msg, &reply);
  if (r != 0) SST_ERR("sst server set key failed.");
  return r;
}

// The reply's status is itself the answer, so 1 and 2 are key states rather than errors. The code
// of a failed exchange comes back through the same int.
int sst_rpmb_get_key_status(unsigned long session) {
  dev_msg reply_msg;
  sst_reply reply;
  int r = query(session, SST_OP_RPMB_GET_KEY_STATUS, SST_LEVEL_L1, nullptr, &reply_msg, &reply);
  switch (r) {
    case 0: SST_LOG(2, "rpmb key matched."); break;
    case 1: SST_LOG(2, "rpmb key not programmed."); break;
    case 2: SST_LOG(2, "rpmb key not matched."); break;
    case -1: SST_ERR("invalid key status."); break;
    default: SST_ERR("unkown key status %#x.", r); break;
  }
  return r;
}

int sst_rpmb_system_blocks_data(unsigned long session) {
  dev_msg reply_msg;
  sst_reply reply;
  int r = query(session, SST_OP_CLEAN_SYSTEM_BLOCKS, SST_LEVEL_L2, nullptr, &reply_msg, &reply);
  if (r != 0) SST_ERR("sst server clean rpmb data failed.");
  return r;
}

}  // extern "C"
