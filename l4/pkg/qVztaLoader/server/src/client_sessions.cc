// The loader's session layer for normal-world clients: contexts, sessions
// and the exchange with the TA through its control gate and shared buffer.
// No lock of the loader is held across a call into a TA, and every wait on
// a TA is bounded (loader_settings.h): a TA stuck on a request it took is
// ended and costs only its own sessions (request_watch.h).
#include <l4/sys/ipc.h>

#include <algorithm>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "handle_table.h"
#include "loader_log.h"
#include "loader_settings.h"
#include "request_watch.h"
#include "session_layer.h"
#include "ta_bridges.h"
#include "zta_ctrl_ops.h"
#include "zta_instance.h"

struct client_context {};

namespace {

using ZtaMgmt::Instance_ref;

struct client_session {
  client_context *ctx;
  Instance_ref instance;
  uint32_t ta_session;  // the TA's own session value; 0 for a TA that is not ordinary
};

struct Contexts {
  std::mutex lock;
  std::list<std::unique_ptr<client_context>> items;

  bool known(client_context const *c) {
    std::lock_guard<std::mutex> hold(lock);
    return std::any_of(items.begin(), items.end(), [&](auto const &i) { return i.get() == c; });
  }
};

// The tables live as long as the program: sessions still open at its end
// hold their TAs to the end.
Contexts &contexts() {
  static auto *c = new Contexts;
  return *c;
}

ZtaMgmt::Handle_table<client_session> &sessions() {
  static auto *t = new ZtaMgmt::Handle_table<client_session>;
  return *t;
}

bool ordinary(Instance_ref const &z) { return z->config().ta_type == TA_TYPE_ORDINARY; }

// Whether the TA still runs requests of sessions while no live client
// holds a session to it any more: the session being closed was its last
// (taken out of the table already), no TA holds a bridge to it and no open
// is on its way. A kept-alive TA with nothing in flight is not.
bool left_at_work(ZtaMgmt::qVzta const *z) {
  if (!z->at_work_for_sessions_alone() || ZtaMgmt::bridged(nullptr, z)) return false;
  bool held = false;
  sessions().remove_if([&](uint32_t, client_session *other) {
    held = held || other->instance.get() == z;
    return false;
  });
  return !held;
}

// The releasing half of close: the TA's close entry point (ordinary TAs
// only; its outcome does not matter), then the session's reference, which
// may stop the TA. The close waits its turn behind another session's
// command and behind a bridged caller's as a call does; a TA whose close
// entry point does not return within the close bound once taken is ended.
void release_session(std::unique_ptr<client_session> s) {
  if (ordinary(s->instance) && left_at_work(s->instance.get())) {
    // Nobody is left to take what it works on: it is stopped, so what its
    // messages hold comes back.
    s->instance->end();
  } else if (ordinary(s->instance)) {
    uint32_t close_ms = ZtaLoader::close_timeout_ms();
    ZtaLoader::Request_watch watch(*s->instance.get(), close_ms, ZtaMgmt::qVzta::Request::kOfSession);
    ZtaMgmt::Call_fault f =
        ZtaMgmt::close_session_call(s->instance->control_gate(), s->instance->shm(), s->ta_session,
                                    ZtaLoader::call_timeout_ms(), close_ms, &watch);
    if (f == ZtaMgmt::Call_fault::Timeout) s->instance->end();
  }
  s.reset();
}

// A call whose IPC failed because the TA's task ended (it died before its
// crash handler could answer) is the target's death, not a line fault; a
// call that ran out of time ends the TA.
TEE_Result after_call(ZtaMgmt::qVzta &z, TEE_Result ret, ZtaMgmt::Call_fault fault) {
  if (fault == ZtaMgmt::Call_fault::Timeout) {
    z.end();
    return TEE_ERROR_TARGET_DEAD;
  }
  if (ret == TEE_ERROR_COMMUNICATION && fault == ZtaMgmt::Call_fault::Transport && z.ended())
    return TEE_ERROR_TARGET_DEAD;
  return ret;
}

}  // namespace

int create_client_context(client_context **ctx) {
  Contexts &c = contexts();
  std::lock_guard<std::mutex> hold(c.lock);
  c.items.emplace_back(new client_context);
  *ctx = c.items.back().get();
  return 0;
}

int init_client_context(client_context **ctx) { return create_client_context(ctx); }

void finalize_client_context(client_context *ctx) {
  if (!contexts().known(ctx)) return;
  std::vector<std::unique_ptr<client_session>> gone;
  sessions().remove_if([&](uint32_t, client_session *s) {
    if (s->ctx != ctx) return false;
    gone.emplace_back(s);
    return true;
  });
  for (auto &s : gone) release_session(std::move(s));
  Contexts &c = contexts();
  std::lock_guard<std::mutex> hold(c.lock);
  c.items.remove_if([&](auto const &i) { return i.get() == ctx; });
}

TEE_Result TEE_OpenSession(client_context *ctx, client_identity const *id, uint32_t paramTypes,
                           TEE_Param params[4], uint32_t *session, uint32_t *origin) {
  constexpr TEE_Result kItemNotFound = 0xFFFF0008, kOutOfMemory = 0xFFFF000C;
  *session = 0;
  *origin = TEE_ORIGIN_TEE;
  if (!contexts().known(ctx)) return TEE_ERROR_BAD_PARAMETERS;

  Instance_ref z = ZtaMgmt::Instances::find_or_start(id->uuid);
  if (!z) {
    ZTA_LOADER_ERR("failed (%x) to create ZTA\n", kItemNotFound);
    return kItemNotFound;
  }
  TEE_Result ret = TEE_SUCCESS;
  uint32_t ta_session = 0;
  if (!ordinary(z)) {
    // Driver TAs have no session entry points.
    *origin = 0;
  } else {
    uint32_t const op = ZTA_CTRL_OP_OPEN_SESSION;
    ZtaMgmt::Call_fault fault;
    uint32_t call_ms = ZtaLoader::call_timeout_ms();
    ZtaLoader::Request_watch watch(*z.get(), call_ms, ZtaMgmt::qVzta::Request::kOpen);
    ret = ZtaMgmt::call_with_params(z->control_gate(), z->shm(), &op, 1, paramTypes, params, origin,
                                    &ta_session, &fault, call_ms, call_ms ? &watch : nullptr);
    ret = after_call(*z.get(), ret, fault);
    if (ret != TEE_SUCCESS) ZTA_LOADER_ERR("ZTA OpenSession returns %x\n", ret);
  }
  if (ret == TEE_SUCCESS) {
    auto *s = new client_session{ctx, z, ta_session};
    *session = sessions().add(s);
    if (*session == 0) {
      // Every identifier is taken: the TA's session is closed again.
      release_session(std::unique_ptr<client_session>(s));
      z.reset();
      *origin = TEE_ORIGIN_TEE;
      return kOutOfMemory;
    }
  }
  // A fresh instance whose open failed is stopped here.
  z.reset();
  return ret;
}

TEE_Result TEE_InvokeCommand(uint32_t session, uint32_t command, uint32_t paramTypes,
                             TEE_Param params[4], uint32_t *origin) {
  *origin = TEE_ORIGIN_TEE;
  Instance_ref z;
  uint32_t ta_session = 0;
  bool found = sessions().with(session, [&](client_session *s) {
    z = s->instance;
    ta_session = s->ta_session;
  });
  if (!found) return TEE_ERROR_BAD_PARAMETERS;
  // Operation, TA session, command, and the caller's identity: the public
  // login with the nil UUID.
  uint32_t const words[8] = {ZTA_CTRL_OP_INVOKE, ta_session, command, 0, 0, 0, 0, 0};
  ZtaMgmt::Call_fault fault;
  uint32_t call_ms = ZtaLoader::call_timeout_ms();
  ZtaLoader::Request_watch watch(*z.get(), call_ms, ZtaMgmt::qVzta::Request::kOfSession);
  TEE_Result ret = ZtaMgmt::call_with_params(z->control_gate(), z->shm(), words, 8, paramTypes, params,
                                             origin, nullptr, &fault, call_ms, call_ms ? &watch : nullptr);
  return after_call(*z.get(), ret, fault);
}

void TEE_CloseSession(uint32_t session) {
  std::unique_ptr<client_session> s(sessions().take(session));
  if (s) release_session(std::move(s));
}
