// The client message the normal-world driver writes into the parameter
// pool: an argument record of 32 bytes followed by num_params parameters of
// 32 bytes each, little-endian, in the layout of the public OP-TEE message
// interface. The loader's request decoder reads and answers these bytes;
// the gate, when it answers a message itself, writes only the result, its
// origin and an open's session.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct optee_msg_arg {
  uint32_t cmd;
  uint32_t func;
  uint32_t session;
  uint32_t cancel_id;
  uint32_t client_gone;  // the normal world's mark on a call whose client went away
  uint32_t ret;
  uint32_t ret_origin;
  uint32_t num_params;
};

struct optee_msg_param {
  uint64_t attr;
  uint64_t a;  // value a, or a temporary buffer's physical address
  uint64_t b;  // value b, or the buffer's size
  uint64_t c;  // value c (the login of the identity parameter)
};

static_assert(sizeof(optee_msg_arg) == 32, "argument record is 32 bytes");
static_assert(offsetof(optee_msg_arg, func) == 4, "func offset");
static_assert(offsetof(optee_msg_arg, session) == 8, "session offset");
static_assert(offsetof(optee_msg_arg, client_gone) == 16, "client_gone offset");
static_assert(offsetof(optee_msg_arg, ret) == 20, "ret offset");
static_assert(offsetof(optee_msg_arg, ret_origin) == 24, "ret_origin offset");
static_assert(offsetof(optee_msg_arg, num_params) == 28, "num_params offset");
static_assert(sizeof(optee_msg_param) == 32, "parameter is 32 bytes");
static_assert(offsetof(optee_msg_param, a) == 8, "value a offset");
static_assert(offsetof(optee_msg_param, b) == 16, "value b offset");
static_assert(offsetof(optee_msg_param, c) == 24, "value c offset");

// What client_gone holds once the client of the call under way went away:
// the normal world writes it while the call is under way (any other word
// says the client is there). The loader lets an open so marked go of the
// TA it waits on (client_presence.h).
enum : uint32_t { OPTEE_MSG_CLIENT_GONE = 0x474F4E45 };

enum : uint32_t {
  OPTEE_MSG_CMD_OPEN_SESSION = 0,
  OPTEE_MSG_CMD_INVOKE_COMMAND = 1,
  OPTEE_MSG_CMD_CLOSE_SESSION = 2,
};

enum : uint64_t {
  OPTEE_MSG_ATTR_TYPE_MASK = 0xFF,
  OPTEE_MSG_ATTR_TYPE_NONE = 0,
  OPTEE_MSG_ATTR_TYPE_VALUE_INPUT = 1,
  OPTEE_MSG_ATTR_TYPE_VALUE_OUTPUT = 2,
  OPTEE_MSG_ATTR_TYPE_VALUE_INOUT = 3,
  OPTEE_MSG_ATTR_TYPE_TMEM_INPUT = 9,
  OPTEE_MSG_ATTR_TYPE_TMEM_OUTPUT = 10,
  OPTEE_MSG_ATTR_TYPE_TMEM_INOUT = 11,
  OPTEE_MSG_ATTR_META = 0x100,
  OPTEE_MSG_ATTR_NONCONTIG = 0x200,
  // The two parameters that open session carries before the TA's own.
  OPTEE_MSG_ATTR_META_VALUE_INPUT = OPTEE_MSG_ATTR_META | OPTEE_MSG_ATTR_TYPE_VALUE_INPUT,
};

// GlobalPlatform logins an open-session identity may carry.
enum : uint32_t {
  TEE_LOGIN_PUBLIC = 0,
  TEE_LOGIN_USER = 1,
  TEE_LOGIN_GROUP = 2,
  TEE_LOGIN_APPLICATION = 4,
  TEE_LOGIN_APPLICATION_USER = 5,
  TEE_LOGIN_APPLICATION_GROUP = 6,
};

enum : uint32_t {
  OPTEE_MSG_MAX_TA_PARAMS = 4,  // GlobalPlatform parameters a TA takes
  OPTEE_MSG_OPEN_META_PARAMS = 2,
};

// Bytes of a record with n parameters; 64-bit so no count can wrap it.
inline uint64_t optee_msg_record_size(uint32_t num_params) {
  return sizeof(optee_msg_arg) + uint64_t(sizeof(optee_msg_param)) * num_params;
}
