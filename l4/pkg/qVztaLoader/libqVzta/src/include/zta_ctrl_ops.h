// Operations of a TA's control gates: message label 0, the operation number
// in word 0, the result in the reply label.
//
// A TA serves two gates. "tee_server" is the loader's: every operation, and
// the session identity of an invoke is the one its words name. The client
// gate, which the loader gets with the buffer (operation 1 on "tee_server")
// and hands to the TAs it bridges, serves 1, 3, 4 and 5 of the calling
// task's own buffer and sessions; the identity there is the one the loader
// vouches for. Operation 1 there answers semaphore identifier 0: the buffer
// is the calling task's alone, and its threads take turns on their own.
#pragma once

#include <stdint.h>

enum Zta_ctrl_op {
  ZTA_CTRL_OP_QUIT = 0,
  ZTA_CTRL_OP_GET_SHM = 1,
  ZTA_CTRL_OP_RELEASE_SHM = 2,
  ZTA_CTRL_OP_OPEN_SESSION = 3,
  ZTA_CTRL_OP_INVOKE = 4,
  ZTA_CTRL_OP_CLOSE_SESSION = 5,
};

// Requests of operations 3 and 4 end with the chain of TAs that wait on the
// caller: a count, then that many UUIDs of four words each (none from the
// loader). The count follows word 0 of operation 3 and the eight words
// (operation, session, command, identity) of operation 4. The loader's
// requests of 3, 4 and 5 then carry one more word, a ticket (non-zero, one
// per request), by which the TA's service thread tells the loader whether
// and when its request was taken (zta_ta_service.h); the close's follows
// the session word.
enum : uint32_t {
  ZTA_CHAIN_MAX = 12,
  ZTA_OPEN_HEAD_WORDS = 1,
  ZTA_INVOKE_HEAD_WORDS = 8,
  ZTA_CTRL_MAX_WORDS = ZTA_INVOKE_HEAD_WORDS + 1 + 4 * ZTA_CHAIN_MAX,
};
static_assert(ZTA_CTRL_MAX_WORDS <= 63, "a request fits the message registers");

// "ta_manager" operation by which a TA asks who calls its client gate:
// word 1 the calling task as the platform names it; the answer is the
// UUID (four words) of the TA running as that task with a bridge to the
// asker, or -2.
enum : uint32_t { TA_MANAGER_OP_CALLER_IDENTITY = 5 };
