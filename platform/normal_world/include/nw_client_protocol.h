// The normal world's client socket: how a command-line client asks the
// client service (nw_client_service) to open a session to a TA, invoke it
// or close it while the TEE runs. A connection is the client's context:
// it carries requests one after another (request, answer, request, ...),
// each one message of a local seqpacket socket, little-endian. A session
// belongs to the connection whose open made it: an invoke or close naming
// another is refused, and the sessions still open when the connection
// ends are closed.
//
// Request: the header, then the input bytes of every memory parameter
// that carries some (input and in-out), in parameter order.
// Answer: the header, then the output bytes of every memory parameter
// that returns some (output and in-out), in parameter order, each as many
// as the TA reported (at most its buffer; the count is in the answer).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

enum : uint32_t {
  NW_CLIENT_MAGIC = 0x4C43574E,  // "NWCL"
  NW_CLIENT_MAX_PARAMS = 4,
  // Bytes of all memory parameters of one call together (128 KiB): a
  // request or answer stays one message within a local socket's default
  // send buffer.
  NW_CLIENT_MAX_MEMORY = 0x20000,
};

enum nw_client_cmd : uint32_t { NW_CLIENT_OPEN = 0, NW_CLIENT_INVOKE = 1, NW_CLIENT_CLOSE = 2 };

// Parameter types, as the client message's attributes.
enum nw_client_param_type : uint32_t {
  NW_PARAM_NONE = 0,
  NW_PARAM_VALUE_IN = 1,
  NW_PARAM_VALUE_OUT = 2,
  NW_PARAM_VALUE_INOUT = 3,
  NW_PARAM_MEM_IN = 9,
  NW_PARAM_MEM_OUT = 10,
  NW_PARAM_MEM_INOUT = 11,
};

// What the service says of a request before the TEE sees it.
enum nw_client_status : int32_t {
  NW_CLIENT_CARRIED_OUT = 0,  // ret and origin are the call's result
  NW_CLIENT_BAD_REQUEST = -22,
  NW_CLIENT_TEE_UNREACHABLE = -5,
};

// A call the service refuses on the client's behalf, as the client API
// would, is answered NW_CLIENT_CARRIED_OUT with one of these results and
// origin NW_ORIGIN_API; the TEE never sees it.
enum : uint32_t {
  NW_ORIGIN_API = 1,
  // An invoke or close naming a session this connection did not open (or
  // already closed): to it, the session does not exist.
  NW_RESULT_BAD_PARAMETERS = 0xFFFF0006,
  // An open while the connection holds NW_CLIENT_MAX_SESSIONS sessions.
  NW_RESULT_OUT_OF_MEMORY = 0xFFFF000C,
  NW_CLIENT_MAX_SESSIONS = 64,
};

struct nw_client_param {
  uint32_t type;
  uint32_t size;  // memory: the buffer's size in bytes
  uint64_t a, b;  // value: a and b
};
static_assert(sizeof(nw_client_param) == 24, "parameter layout");

struct nw_client_request {
  uint32_t magic;
  uint32_t cmd;
  uint32_t func;
  uint32_t session;
  uint8_t uuid[16];  // open: the TA's UUID, octets in order
  uint32_t num_params;
  uint32_t pad;
  nw_client_param params[NW_CLIENT_MAX_PARAMS];
};
static_assert(sizeof(nw_client_request) == 136, "request layout");
static_assert(offsetof(nw_client_request, num_params) == 32, "request layout");
static_assert(offsetof(nw_client_request, params) == 40, "request layout");

struct nw_client_answer {
  int32_t status;
  uint32_t ret;
  uint32_t origin;
  uint32_t session;
  // Values: a and b as returned. Memory: size as the TA reported it, a the
  // number of its bytes that follow (0 unless the call succeeded).
  nw_client_param params[NW_CLIENT_MAX_PARAMS];
};
static_assert(sizeof(nw_client_answer) == 112, "answer layout");

inline bool nw_param_is_memory(uint32_t type) {
  return type == NW_PARAM_MEM_IN || type == NW_PARAM_MEM_OUT || type == NW_PARAM_MEM_INOUT;
}
inline bool nw_param_carries_in(uint32_t type) { return type == NW_PARAM_MEM_IN || type == NW_PARAM_MEM_INOUT; }
inline bool nw_param_carries_out(uint32_t type) { return type == NW_PARAM_MEM_OUT || type == NW_PARAM_MEM_INOUT; }

// Checks a received request message of len bytes: magic, command, count,
// types, memory sizes within NW_CLIENT_MAX_MEMORY and input bytes exactly
// as many as the memory parameters declare. Empty when it is sound, else
// what is wrong.
inline std::string nw_client_check_request(void const *msg, size_t len) {
  if (len < sizeof(nw_client_request)) return "short request";
  nw_client_request r;
  memcpy(&r, msg, sizeof r);
  if (r.magic != NW_CLIENT_MAGIC) return "bad magic";
  if (r.cmd > NW_CLIENT_CLOSE) return "unknown command";
  if (r.num_params > NW_CLIENT_MAX_PARAMS) return "too many parameters";
  uint64_t memory = 0, input = 0;
  for (uint32_t i = 0; i < r.num_params; ++i) {
    uint32_t t = r.params[i].type;
    bool known = t == NW_PARAM_NONE || t == NW_PARAM_VALUE_IN || t == NW_PARAM_VALUE_OUT ||
                 t == NW_PARAM_VALUE_INOUT || nw_param_is_memory(t);
    if (!known) return "unknown parameter type";
    if (nw_param_is_memory(t)) memory += r.params[i].size;
    if (nw_param_carries_in(t)) input += r.params[i].size;
  }
  if (memory > NW_CLIENT_MAX_MEMORY) return "memory parameters too large";
  if (len - sizeof r != input) return "input bytes do not match the memory parameters";
  return "";
}
