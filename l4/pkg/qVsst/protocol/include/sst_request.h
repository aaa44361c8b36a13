/* The storage request protocol between TEE tasks and the storage server:
 * device-session words on a partition gate, storage requests as the data of
 * packed device messages on the session's pipe gate, and the dynamic-
 * partition words. Multi-byte fields are little-endian and unaligned. Only
 * sst_request.cc reads or writes these bytes. */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <tvm_dev_msg.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the wire structs are little-endian");

/* Partition kinds, carried as the level byte of every request. */
enum sst_level : uint8_t {
  SST_LEVEL_L1 = 0x80, /* RPMB blocks */
  SST_LEVEL_L2 = 0x40, /* files in the normal world */
};

enum sst_dev_op : uint32_t {
  SST_DEV_OP_OPEN = 0,
  SST_DEV_OP_CLOSE = 2,
  SST_DYN_OP_ALLOC = 256,
  SST_DYN_OP_FREE = 257,
};

/* Pipe state of a partition without an open session. */
enum { SST_PIPE_FREE = 0x55AA };

enum sst_opcode : uint8_t {
  SST_OP_GET_INFO = 1,
  SST_OP_OPEN_CAP_SPACE = 2,
  SST_OP_L1_WRITE = 6,
  SST_OP_L1_READ = 7,
  SST_OP_GET_ROOT_PATH = 32,
  SST_OP_GET_HUK = 33,
  SST_OP_GET_RPMB_VIR_FLAG = 36,
  SST_OP_GET_ROTINFO = 37,
  SST_OP_RPMB_SET_KEY = 38,
  SST_OP_RPMB_GET_KEY_STATUS = 39,
  SST_OP_GET_KM4_ROTINFO = 40,
  SST_OP_CLEAN_SYSTEM_BLOCKS = 57,
  SST_OP_L2_REQUEST = 64,
};

enum sst_crypto_type : uint32_t {
  SST_CRYPTO_PLAIN = 1,
  SST_CRYPTO_TEE_KEY = 2,       /* TEE-wide block key */
  SST_CRYPTO_PARTITION_KEY = 3, /* the partition's own key */
};

enum {
  SST_RPMB_SHM_SIZE = 4096,
  SST_FILE_SHM_SIZE = 102400,
  SST_ACCESS_RO = 4,
  SST_ACCESS_RW = 5,
  SST_HUK_MAX = 64,
  SST_ROTINFO_MAX = 48,
  SST_KM4_ROTINFO_LEN = 96,
  SST_REPLY_TEXT_MAX = 199, /* longer path or key bytes are left out */
};

/* Client result for a reply that carries no status (the server did not
 * serve the opcode, or ended the request without an answer). */
#define SST_E_NO_REPLY (-38)

typedef struct __attribute__((packed)) sst_req_head {
  uint8_t opcode;
  uint8_t level;
} sst_req_head;

/* Requests 6 and 7. */
typedef struct __attribute__((packed)) sst_l1_req {
  sst_req_head head;
  uint32_t block;
  uint32_t size;
  uint32_t crypto;
} sst_l1_req;

typedef struct __attribute__((packed)) sst_reply_head {
  uint8_t opcode;
  int32_t status;
} sst_reply_head;

/* Reply payload of request 1. */
typedef struct __attribute__((packed)) sst_info_payload {
  uint8_t level;
  uint32_t size;
  uint8_t access;
  uint32_t blocks;
  uint32_t max_wr_blocks;
} sst_info_payload;

static_assert(sizeof(sst_req_head) == 2, "request head");
static_assert(sizeof(sst_l1_req) == 14, "block request");
static_assert(offsetof(sst_l1_req, block) == 2 && offsetof(sst_l1_req, crypto) == 10, "block request fields");
static_assert(sizeof(sst_reply_head) == 5, "reply head");
static_assert(offsetof(sst_reply_head, status) == 1, "status");
static_assert(sizeof(sst_reply_head) + sizeof(sst_info_payload) == 19, "information reply");
static_assert(offsetof(sst_info_payload, access) == 5 && offsetof(sst_info_payload, max_wr_blocks) == 10,
              "information fields");

/* A decoded reply: the payload points into the message it came from. */
typedef struct sst_reply {
  uint8_t opcode;
  int32_t status;
  uint8_t caps; /* capabilities the reply carries */
  const uint8_t *payload;
  size_t payload_len;
} sst_reply;

/* A decoded request (server side). */
typedef struct sst_request {
  uint8_t header; /* low nibble: capabilities the client will take */
  uint8_t opcode;
  uint8_t level;
  const uint8_t *payload;
  size_t payload_len;
} sst_request;

/* Fills *msg with a request: caps receive windows, opcode, level, payload.
 * 0, or -22 when the payload does not fit in one message. */
int sst_encode_request(dev_msg *msg, uint8_t caps, uint8_t opcode, uint8_t level, const void *payload,
                       size_t len);
/* Reads the reply of a request from an unpacked message. 0;
 * SST_E_NO_REPLY when it carries no opcode and status. */
int sst_decode_reply(const dev_msg *msg, sst_reply *out);
/* Server side: the request in the packed wire form (header, length, data). 0,
 * or -22 when it carries no opcode and level. */
int sst_decode_request(const dev_pck *pck, sst_request *out);
/* Server side: writes the reply to *pck in the packed form: header, opcode,
 * status, payload. 0, or -22 when it does not fit. */
int sst_encode_reply(dev_pck *pck, uint8_t header, uint8_t opcode, int32_t status, const void *payload,
                     size_t len);

/* Little-endian field readers over a decoded payload; bytes past its end
 * read as 0, as they do on the server. */
uint8_t sst_payload_u8(const uint8_t *p, size_t len, size_t off);
uint32_t sst_payload_u32(const uint8_t *p, size_t len, size_t off);
