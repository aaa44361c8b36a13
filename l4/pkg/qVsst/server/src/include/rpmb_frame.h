/* The JEDEC eMMC RPMB data frame (512 bytes, multi-byte fields
 * big-endian) and its HMAC-SHA256 over bytes 228-511 of every frame of a
 * command. Only rpmb_frame.cc reads or writes these bytes. */
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef struct rpmb_frame {
  uint8_t stuff[196];
  uint8_t key_mac[32];
  uint8_t data[256];
  uint8_t nonce[16];
  uint8_t write_counter[4];
  uint8_t address[2];
  uint8_t block_count[2];
  uint8_t result[2];
  uint8_t req_resp[2];
} rpmb_frame;

static_assert(sizeof(rpmb_frame) == 512, "RPMB frame");
static_assert(offsetof(rpmb_frame, key_mac) == 196 && offsetof(rpmb_frame, data) == 228, "key and data");
static_assert(offsetof(rpmb_frame, nonce) == 484 && offsetof(rpmb_frame, write_counter) == 500, "nonce");
static_assert(offsetof(rpmb_frame, address) == 504 && offsetof(rpmb_frame, block_count) == 506, "address");
static_assert(offsetof(rpmb_frame, result) == 508 && offsetof(rpmb_frame, req_resp) == 510, "result, type");

enum rpmb_req_type : uint16_t {
  RPMB_REQ_KEY_PROGRAM = 0x0001,
  RPMB_REQ_COUNTER_READ = 0x0002,
  RPMB_REQ_AUTH_WRITE = 0x0003,
  RPMB_REQ_AUTH_READ = 0x0004,
  RPMB_RESP_COUNTER_READ = 0x0200,
  RPMB_RESP_AUTH_WRITE = 0x0300,
  RPMB_RESP_AUTH_READ = 0x0400,
};

enum rpmb_result : int {
  RPMB_OK = 0,
  RPMB_GENERAL_FAILURE = 1,
  RPMB_AUTH_FAILURE = 2,
  RPMB_COUNTER_FAILURE = 3,
  RPMB_ADDRESS_FAILURE = 4,
  RPMB_WRITE_FAILURE = 5,
  RPMB_READ_FAILURE = 6,
  RPMB_KEY_NOT_PROGRAMMED = 7,
  /* Set with any result once the write counter has reached its end. */
  RPMB_RESULT_COUNTER_EXPIRED = 0x80,
};

enum {
  RPMB_BLOCK_SIZE = 256,
  RPMB_KEY_SIZE = 32,
  RPMB_NONCE_SIZE = 16,
  RPMB_MAC_SPAN = 284, /* bytes 228-511 of a frame */
};

namespace sst::rpmb {

struct Fields {
  uint32_t counter = 0;
  uint16_t address = 0;
  uint16_t count = 0;
  uint16_t result = 0;
  uint16_t type = 0;
};

void set_fields(rpmb_frame *f, Fields const &v);
Fields fields(rpmb_frame const &f);

// HMAC-SHA256 with key over bytes 228-511 of frames[0..n). 0 or -1.
int frames_mac(uint8_t const key[RPMB_KEY_SIZE], rpmb_frame const *frames, size_t n, uint8_t mac[32]);
// Whether the last frame's MAC field holds the MAC of frames[0..n).
bool mac_matches(uint8_t const key[RPMB_KEY_SIZE], rpmb_frame const *frames, size_t n);

}  // namespace sst::rpmb
