/* The packed device message: the one format in which TEE tasks carry small
 * requests to device sessions and other tvm servers, with its unpacked
 * records and the calls that send and serve it (libtaskvm).
 *
 * Packed form (200 bytes): header byte (flags in the high nibble, selector
 * count n in the low nibble), n 32-bit little-endian selectors, a length
 * byte L, L data bytes; 4n + L + 2 <= 200. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  DEV_PCK_SIZE = 200,
  DEV_MSG_MAX_SELECTORS = 15,
  DEV_MSG_MAX_DATA = DEV_PCK_SIZE - 2,
  /* The only flag the library sets: on every message it hands back. */
  DEV_MSG_FLAG_REPLY = 0x10,
  DEV_MSG_COUNT_MASK = 0x0F,
  DEV_MSG_FLAGS_MASK = 0xF0,
};

typedef struct dev_pck {
  uint8_t b[DEV_PCK_SIZE];
} dev_pck;

/* Header part of an unpacked message. */
typedef struct __attribute__((packed)) dev_msg_head {
  uint8_t flags; /* only the high nibble is carried */
  uint8_t n;     /* selector count */
  uint32_t sel[16];
} dev_msg_head;

/* Data part of an unpacked message. */
typedef struct __attribute__((packed)) dev_msg_body {
  uint8_t len;
  uint8_t data[203];
} dev_msg_body;

typedef struct __attribute__((packed)) dev_msg {
  dev_msg_head head;
  uint8_t unused[2];
  dev_msg_body body;
} dev_msg;

/* Unpacked virtual-com message: the header byte is kept whole. */
typedef struct __attribute__((packed)) vcom_msg {
  uint8_t header;
  uint8_t len;
  uint32_t sel[16];
  uint8_t data[202];
} vcom_msg;

#ifdef __cplusplus
static_assert(sizeof(dev_pck) == 200, "packed message");
static_assert(sizeof(dev_msg_head) == 66, "header part");
static_assert(sizeof(dev_msg_body) == 204, "data part");
static_assert(sizeof(dev_msg) == 272, "unpacked message");
static_assert(offsetof(dev_msg, head.sel) == 2, "selectors");
static_assert(offsetof(dev_msg, body.len) == 68, "length byte");
static_assert(offsetof(dev_msg, body.data) == 69, "data");
static_assert(sizeof(vcom_msg) == 268, "virtual-com message");
static_assert(offsetof(vcom_msg, sel) == 2, "virtual-com selectors");
static_assert(offsetof(vcom_msg, data) == 66, "virtual-com data");
#endif

/* Packs msg into *out. 1 when out is null (nothing written), else 0. A
 * record with more selectors or data than the packed form holds is packed
 * with n & 15 selectors and only the data that fits, its length byte kept,
 * so that the send calls refuse it as too large. */
int assemble_dev_msg(dev_msg msg, dev_pck *out);
/* Unpacks pck into a header part (66 bytes: flags high nibble, count,
 * selectors; a dev_msg or a dev_msg_head) and a data part (length byte,
 * then data; 1 + L bytes are written: a dev_msg_body or any buffer that
 * large). 0. A length past the packed buffer is cut to the bytes the buffer
 * holds. */
int disassemble_dev_msg(void *head, void *body, dev_pck pck);
int assemble_vcom_pck(vcom_msg msg, dev_pck *out);
int disassemble_vcom_pck(dev_pck pck, vcom_msg *out);

/* Sends *msg to dest as one IPC call and puts the reply into *msg: header
 * 0x10 | (capabilities received), their selectors, length, data. The
 * request's count n asks for up to n capabilities. A non-zero timeout
 * selects 5-second time-outs for both phases.
 * 0; -1 receive time-out; -2 request too large, no free slot or IPC error;
 * -4 null message or reply too large; -34 invalid destination. */
int tvm_call(unsigned long dest, dev_pck *msg, int timeout);
/* The same on a device session from tvm_open_dev; a non-zero timeout bounds
 * the receive phase by 5 s. 0; -1 receive time-out; -2 no free slot or IPC
 * error; -4 null message, request or reply too large; -342 invalid
 * session. */
int tvm_op_dev(unsigned long dev_op, dev_pck *msg, int timeout);

/* Handler of tvm_reply: the sender's gate label (rights bits dropped) and
 * the request, which it overwrites with its answer. Its result is ignored. */
typedef int (*tvm_reply_handler)(unsigned long *label, dev_pck *msg);
/* Serves packed messages to the gates bound to the calling thread for good.
 * Returns (-1) only when it cannot get its buffer. */
int tvm_reply(tvm_reply_handler handler);

/* Gives the slots of the first count selectors back to the slot allocator
 * (nothing is unmapped); selectors outside its range are skipped. 0. */
int release_src(unsigned char count, unsigned long *sel);

#ifdef __cplusplus
}
#endif
