// RPMB block transfers through the session's shared buffer.
#include <cstring>

#include "sst_client_priv.h"

namespace {

constexpr int kAttempts = 12;
// Authentication key not programmed: retrying cannot help a write.
constexpr int32_t kRpmbKeyNotProgrammed = 7;

// The server's refusals of the request itself (argument, access, no
// partition, not initialised): the same request meets them again.
bool final_refusal(int32_t status) { return status == -22 || status == -13 || status == -6 || status == -2; }

// Checks the arguments and finds the session's buffer (null when the
// session has none mapped). 0 or -22.
int prepare(unsigned long session, const void *data, uint32_t size, uint32_t crypto, sst_req_entry **shm) {
  if (!data) {
    SST_ERR("buffer is invalid.");
    return -22;
  }
  if (size == 0 || size > RPMB_MAX_PAGE_SIZE) {
    SST_ERR("error with unexpected buffer size %#x.", size);
    return -22;
  }
  if (crypto < SST_CRYPTO_PLAIN || crypto > SST_CRYPTO_PARTITION_KEY) {
    SST_ERR("error with unexpected crypto type %#x.", crypto);
    return -22;
  }
  *shm = sst::shared_buffer_of(session);
  if (*shm && size > (*shm)->size) {
    SST_ERR("error with unexpected buffer size %#x.", size);
    return -22;
  }
  return 0;
}

// One request 6 or 7; 0 with the server's status in *status.
int block_request(unsigned long session, uint8_t opcode, uint32_t block, uint32_t size, uint32_t crypto,
                  int32_t *status) {
  sst_l1_req p{{opcode, SST_LEVEL_L1}, block, size, crypto};
  dev_msg req, reply_msg;
  sst_encode_request(&req, 0, opcode, SST_LEVEL_L1, &p.block, sizeof p - sizeof p.head);
  sst_reply reply;
  int r = sst::exchange(session, &req, &reply_msg, &reply);
  if (r == 0) *status = reply.status;
  return r;
}

}  // namespace

extern "C" {

int sst_l1_write(unsigned long session, uint32_t block, const void *data, uint32_t size, uint32_t crypto) {
  sst_req_entry *shm = nullptr;
  if (int r = prepare(session, data, size, crypto, &shm)) return r;
  SST_LOG(2, "block_no=%#x, buffer_size=%#x, crypto_data_type=%#x", block, size, crypto);
  int32_t status = 0;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (shm) std::memcpy(reinterpret_cast<void *>(shm->addr), data, size);
    if (int r = block_request(session, SST_OP_L1_WRITE, block, size, crypto, &status)) return r;
    if (final_refusal(status)) break;
    if (status == 0 || status == kRpmbKeyNotProgrammed) {
      if (attempt > 1 && status == 0) SST_LOG(3, "after try %d times, rpmb write success.", attempt);
      return status;
    }
    SST_LOG(3, "get a write fail message, sst write try %d times.", attempt);
  }
  SST_ERR("sst write failed errno %#x.", status);
  return status;
}

int sst_l1_read(unsigned long session, uint32_t block, void *data, uint32_t size, uint32_t crypto) {
  sst_req_entry *shm = nullptr;
  if (int r = prepare(session, data, size, crypto, &shm)) return r;
  SST_LOG(2, "block_no %#x, buffer size %#x, crypto data type=%#x.", block, size, crypto);
  int32_t status = 0;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (int r = block_request(session, SST_OP_L1_READ, block, size, crypto, &status)) return r;
    if (final_refusal(status)) break;
    if (status == 0) {
      if (attempt > 1) SST_LOG(3, "after try %d times, rpmb read success.", attempt);
      if (shm) std::memcpy(data, reinterpret_cast<const void *>(shm->addr), size);
      return 0;
    }
    SST_LOG(3, "get a read fail message, sst read try %d times.", attempt);
  }
  SST_ERR("sst read failed errno %#x.", status);
  return status;
}

}  // extern "C"
