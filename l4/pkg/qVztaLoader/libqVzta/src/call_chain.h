// The chain of TAs that wait on the entry point this TA runs: a call from
// here to any of them, or to this TA itself, would wait for ever on a main
// thread that waits on us. Such calls are refused at once.
//
// A request carries the chain its caller waits in; the receiving TA adds
// its caller, whose identity the loader vouched for, so a caller that
// leaves itself out still closes no loop through its callee.
#pragma once

#include <l4/cxx/ipc_stream>
#include <stdint.h>

#include "tee_ta_api.h"
#include "zta_ctrl_ops.h"

namespace ZtaMgmt {

struct Call_chain {
  uint32_t count = 0;
  TEE_UUID ta[ZTA_CHAIN_MAX];
};

// Reads the chain at the stream's position and adds caller (null: the
// loader's request, nothing to add). False when it claims more TAs than a
// chain holds.
bool read_chain(L4::Ipc::Iostream &ios, TEE_UUID const *caller, Call_chain *out);

// The chain of the entry point running on the main thread, for the calls
// made meanwhile from any thread of this TA, and when it started: the
// entry point's take. loader_ticket names a request of the loader's (0:
// another caller's).
class Chain_scope {
 public:
  explicit Chain_scope(Call_chain const &c, uint32_t loader_ticket = 0);
  ~Chain_scope();
  Chain_scope(Chain_scope const &) = delete;
  Chain_scope &operator=(Chain_scope const &) = delete;
};

// What the main thread has taken, for the loader's questions ("ta_service"
// operation 1): how long the entry point running has run (0 when none
// runs), which take that is (one number per entry point begun), and the
// loader's latest request taken and how long ago.
struct Entry_state {
  uint32_t running_ms;
  uint32_t take;
  uint32_t loader_ticket;     // 0: none taken yet
  uint32_t loader_taken_ms;   // since that request was taken
};
Entry_state entry_state();

// For a call from this TA to target: TEE_ERROR_BUSY when target waits on
// us (or is this TA) or the chain would grow past ZTA_CHAIN_MAX; otherwise
// 0 with the count and UUIDs appended at words[at] (at most 1 + 4 *
// ZTA_CHAIN_MAX words), *n set to at plus what was appended.
TEE_Result chain_words(TEE_UUID const &target, uint32_t *words, unsigned at, unsigned *n);

}  // namespace ZtaMgmt
