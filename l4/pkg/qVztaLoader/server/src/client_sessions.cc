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

// The releasing half of close, once the session is out of the table: a
// TA that works for nobody then is stopped (client_holds.h); otherwise the
// TA's close entry point (ordinary TAs only; its outcome does not matter),
// then the session's reference, which may stop the TA. The close waits its
// turn behind another session's command and behind a bridged caller's as a
// call does; a TA whose close entry point does not return within the close
// bound once taken is ended.
void release_session(std::unique_ptr<client_session> s) {
  if (!s->instance->session_gone() && ordinary(s->instance)) {
    uint32_t close_ms = ZtaLoader::close_timeout_ms();
    ZtaLoader::Request_watch watch(*s->instance.get(), close_ms);
    ZtaMgmt::Call_fault f =
        ZtaMgmt::close_session_call(s->instance->control_gate(), s->instance->shm(), s->ta_session,
                                    ZtaLoader::call_timeout_ms(), close_ms, &watch);
    if (f == ZtaMgmt::Call_fault::Timeout) s->instance->end();
  }
  s.reset();
}

// An invoke on its way to the TA, counted from while its session is found
// in the table until it is answered (client_holds.h).
class Invoke_hold {
 public:
  Invoke_hold() = default;
  Invoke_hold(Invoke_hold const &) = delete;
  Invoke_hold &operator=(Invoke_hold const &) = delete;
  ~Invoke_hold() {
    if (z_) z_->holds().invoke_done();
  }
  // Under the table's lock.
  void begin(client_session const *s) {
    z_ = s->instance;
    z_->holds().invoke_begun();
  }
  ZtaMgmt::qVzta &instance() const { return *z_.get(); }

 private:
  Instance_ref z_;
};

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
                           TEE_Param params[4], uint32_t *session, uint32_t *origin, Client_presence const *client) {
  constexpr TEE_Result kItemNotFound = 0xFFFF0008, kOutOfMemory = 0xFFFF000C;
  *session = 0;
  *origin = TEE_ORIGIN_TEE;
  if (!contexts().known(ctx)) return TEE_ERROR_BAD_PARAMETERS;

  // Held for the open from here while its client is there (client_holds.h).
  Instance_ref z = ZtaMgmt::Instances::find_or_start_for_open(id->uuid, client);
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
    ZtaLoader::Request_watch watch(*z.get(), call_ms);
    ret = ZtaMgmt::call_with_params(z->control_gate(), z->shm(), &op, 1, paramTypes, params, origin,
                                    &ta_session, &fault, call_ms, call_ms ? &watch : nullptr);
    ret = after_call(*z.get(), ret, fault);
    if (ret != TEE_SUCCESS) ZTA_LOADER_ERR("ZTA OpenSession returns %x\n", ret);
  }
  // The open's hold passes to its session, which holds the TA until its
  // release. (A session made for a client gone is the normal world's to
  // close, as any session its client left.)
  z->open_done(client, ret == TEE_SUCCESS);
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
  Invoke_hold held;
  uint32_t ta_session = 0;
  bool found = sessions().with(session, [&](client_session *s) {
    held.begin(s);
    ta_session = s->ta_session;
  });
  if (!found) return TEE_ERROR_BAD_PARAMETERS;
  ZtaMgmt::qVzta &z = held.instance();
  // Operation, TA session, command, and the caller's identity: the public
  // login with the nil UUID.
  uint32_t const words[8] = {ZTA_CTRL_OP_INVOKE, ta_session, command, 0, 0, 0, 0, 0};
  ZtaMgmt::Call_fault fault;
  uint32_t call_ms = ZtaLoader::call_timeout_ms();
  ZtaLoader::Request_watch watch(z, call_ms);
  TEE_Result ret = ZtaMgmt::call_with_params(z.control_gate(), z.shm(), words, 8, paramTypes, params, origin,
                                             nullptr, &fault, call_ms, call_ms ? &watch : nullptr);
  return after_call(z, ret, fault);
}

void TEE_CloseSession(uint32_t session) {
  std::unique_ptr<client_session> s(sessions().take(session));
  if (s) release_session(std::move(s));
}
