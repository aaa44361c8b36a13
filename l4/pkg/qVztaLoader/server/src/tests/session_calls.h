// The calls the session tests make as the normal world's side of the
// loader: an open with the public login, and a reversal through the
// session test TAs' echo command.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "launch_double.h"
#include "session_layer.h"
#include "tas/session_ta_cmds.h"

namespace session_calls {

// Opens a session to the TA of uuid (32-digit text) in ctx, with the given
// TA parameters (none by default); the session, 0 on failure.
inline uint32_t open(client_context *ctx, char const *uuid, TEE_Result *ret = nullptr,
                     uint32_t *origin = nullptr, uint32_t types = 0, TEE_Param *p = nullptr) {
  client_identity id = {};
  id.uuid = uuid_of(uuid);
  TEE_Param none[4] = {};
  uint32_t s = 0, o = 0;
  TEE_Result r = TEE_OpenSession(ctx, &id, types, p ? p : none, &s, &o);
  if (ret) *ret = r;
  if (origin) *origin = o;
  return s;
}

// The echo command on {1, 2, 3}: its result, with 0xFFFF0000 when it
// succeeded but {3, 2, 1} did not come back.
inline TEE_Result reverse_123(uint32_t session) {
  std::vector<uint8_t> in = {1, 2, 3}, out(3);
  TEE_Param p[4] = {};
  p[0].memref.buffer = in.data();
  p[0].memref.size = 3;
  p[1].memref.buffer = out.data();
  p[1].memref.size = 3;
  uint32_t origin = 0;
  TEE_Result r = TEE_InvokeCommand(session, kSessReverse, 0x265, p, &origin);
  if (r == TEE_SUCCESS && out != std::vector<uint8_t>{3, 2, 1}) return TEE_ERROR_GENERIC;
  return r;
}

// Runs f on a thread of its own and waits for it up to stall; false when
// it has not finished (the thread is left behind).
template <typename F>
bool within(F f, std::chrono::seconds stall) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([f, done] {
    f();
    done->set_value();
  }).detach();
  return finished.wait_for(stall) == std::future_status::ready;
}

}  // namespace session_calls
