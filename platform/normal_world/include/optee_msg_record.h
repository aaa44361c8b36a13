/* The client message the normal-world driver writes into the parameter
 * pool (the public OP-TEE message layout, little-endian): a 32-byte header
 * and num_params parameters of 32 bytes. */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

typedef struct optee_msg_record {
  uint32_t cmd;  /* 0 open session, 1 invoke, 2 close */
  uint32_t func;
  uint32_t session;
  uint32_t cancel_id;
  uint32_t client_gone; /* OPTEE_CLIENT_GONE once the call's client went away */
  uint32_t ret;
  uint32_t ret_origin;
  uint32_t num_params;
} optee_msg_record;

#ifdef __cplusplus
static_assert(sizeof(optee_msg_record) == 32, "record header");
static_assert(offsetof(optee_msg_record, client_gone) == 16, "client gone mark");
static_assert(offsetof(optee_msg_record, ret) == 20, "result");

/* Copies a record's head all but client_gone, which the client library may
 * write at any time while the call is under way: that word is written and
 * read only whole (__atomic_*), never by a copy of the head. */
inline void optee_msg_copy_head_but_mark(void *to, void const *from) {
  constexpr size_t kMark = offsetof(optee_msg_record, client_gone), kAfterMark = kMark + sizeof(uint32_t);
  memcpy(to, from, kMark);
  memcpy(static_cast<uint8_t *>(to) + kAfterMark, static_cast<uint8_t const *>(from) + kAfterMark,
         sizeof(optee_msg_record) - kAfterMark);
}

/* The record's client_gone word, read and written whole. */
inline uint32_t optee_msg_mark(void const *record) {
  return __atomic_load_n(
      reinterpret_cast<uint32_t const *>(static_cast<uint8_t const *>(record) + offsetof(optee_msg_record, client_gone)),
      __ATOMIC_ACQUIRE);
}
inline void optee_msg_set_mark(void *record, uint32_t mark) {
  __atomic_store_n(reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(record) + offsetof(optee_msg_record, client_gone)),
                   mark, __ATOMIC_SEQ_CST);
}
#endif

/* What a careful driver writes as the result before the TEE has answered:
 * a generic failure, so a record nobody carried out does not read as
 * success. */
enum { OPTEE_RESULT_NOT_CARRIED_OUT = 0xFFFF0000u };

/* The TEE did not carry the message out because it was busy (the result
 * 0xFFFF000D with the TEE as origin): it may be sent again. */
enum { OPTEE_RESULT_BUSY = 0xFFFF000Du, OPTEE_ORIGIN_TEE = 3u };

/* The word the client library writes into client_gone of the record of a
 * call under way whose client went away (its connection ended): the TEE
 * then lets an open so marked go of the TA it waits on. Only the client
 * library writes it, and the driver keeps it when it sends a record
 * again. */
enum { OPTEE_CLIENT_GONE = 0x474F4E45u };
