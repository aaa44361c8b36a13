// The GlobalPlatform calls a TA makes on other TAs: open, invoke and close
// a session, and who called this TA.
#include <string.h>

#include <new>

#include "call_chain.h"
#include "ta_sessions.h"
#include "zta_call_bounds.h"
#include "zta_ctrl_ops.h"

namespace ZtaMgmt {

Session::Dict &Session::dict() {
  static Dict d;
  return d;
}

Session::Session(::Zta_agent *agent, uint32_t context)
    : DictItem(reinterpret_cast<uintptr_t>(this)), agent_(agent), context_(context) {}

Session::~Session() { agent_->release(); }

}  // namespace ZtaMgmt

namespace {

using ZtaMgmt::Session;

void set_origin(uint32_t *origin, uint32_t value) {
  if (origin) *origin = value;
}

// A call whose IPC failed because the target's task ended (it died before
// its crash handler could answer) is the target's death, not a line fault;
// only the loader sees the target's task. A call that ran out of its bound
// (0xFFFF3024, origin 3) lets this TA answer its own caller instead of
// waiting with it; the loader judges the target on its own time.
TEE_Result after_call(::Zta_agent const &a, TEE_Result r, ZtaMgmt::Call_fault fault) {
  if (r == TEE_ERROR_COMMUNICATION && fault == ZtaMgmt::Call_fault::Transport && a.target_ended())
    return TEE_ERROR_TARGET_DEAD;
  return r;
}

// Closes a session on the target's gate, within the bound.
void close_on_target(::Zta_agent const &a, uint32_t context) {
  uint32_t ms = ZtaMgmt::ta_call_bound_ms();
  ZtaMgmt::close_session_call(a.gate(), a.shm(), context, ms, ms);
}

}  // namespace

extern "C" {

TEE_Result TEE_OpenTASession(TEE_UUID const *destination, uint32_t, uint32_t paramTypes,
                             TEE_Param params[4], TEE_TASessionHandle *session, uint32_t *returnOrigin) {
  if (!destination || !session) {
    set_origin(returnOrigin, TEE_ORIGIN_TEE);
    return TEE_ERROR_BAD_PARAMETERS;
  }
  *session = nullptr;
  // A TA that waits on this one (or this TA itself) cannot answer: the
  // call would wait for ever.
  uint32_t words[ZTA_CTRL_MAX_WORDS] = {ZTA_CTRL_OP_OPEN_SESSION};
  unsigned nwords = 0;
  TEE_Result busy = ZtaMgmt::chain_words(*destination, words, ZTA_OPEN_HEAD_WORDS, &nwords);
  if (busy != TEE_SUCCESS) {
    set_origin(returnOrigin, TEE_ORIGIN_TEE);
    return busy;
  }
  ::Zta_agent *a;
  {
    ::Zta_agent::Dict &d = ::Zta_agent::dict();
    ::Zta_agent::Dict::Lock l(d);
    a = ::Zta_agent::find_and_take(l, *destination);
  }
  if (!a) {
    TEE_Result err = TEE_ERROR_GENERIC;
    a = ::Zta_agent::create(*destination, &err);
    if (!a) {
      set_origin(returnOrigin, TEE_ORIGIN_TEE);
      return err;
    }
  }
  TEE_Param none[4] = {};
  uint32_t origin = TEE_ORIGIN_TEE, context = 0;
  ZtaMgmt::Call_fault lost = ZtaMgmt::Call_fault::None;
  TEE_Result r = ZtaMgmt::call_with_params(a->gate(), a->shm(), words, nwords, paramTypes,
                                           params ? params : none, &origin, &context, &lost,
                                           ZtaMgmt::ta_call_bound_ms());
  r = after_call(*a, r, lost);
  if (r == TEE_SUCCESS) {
    a->take();
    Session *s = new (std::nothrow) Session(a, context);
    if (s) {
      Session::Dict &d = Session::dict();
      Session::Dict::Lock l(d);
      d.add(l, s);
      *session = reinterpret_cast<TEE_TASessionHandle>(s);
    } else {
      // The target opened a session nobody can use: close it again.
      close_on_target(*a, context);
      a->release();
      r = TEE_ERROR_OUT_OF_MEMORY;
      origin = TEE_ORIGIN_TEE;
    }
  }
  a->release();
  set_origin(returnOrigin, origin);
  return r;
}

TEE_Result TEE_InvokeTACommand(TEE_TASessionHandle session, uint32_t, uint32_t commandID,
                               uint32_t paramTypes, TEE_Param params[4], uint32_t *returnOrigin) {
  uint32_t context = 0;
  ::Zta_agent *a;
  {
    Session::Dict &d = Session::dict();
    Session::Dict::Lock l(d);
    Session *s = d.find(l, reinterpret_cast<uintptr_t>(session));
    a = s ? s->agent() : nullptr;
    if (a) {
      a->take();
      context = s->context();
    }
  }
  if (!a) {
    set_origin(returnOrigin, TEE_ORIGIN_TEE);
    return TEE_ERROR_BAD_PARAMETERS;
  }
  // The identity words are kept for the protocol's layout; the target takes
  // this TA's identity from the loader, not from them.
  uint32_t id[4];
  memcpy(id, &zta_uuid, sizeof(id));
  uint32_t words[ZTA_CTRL_MAX_WORDS] = {ZTA_CTRL_OP_INVOKE, context, commandID, TEE_LOGIN_TRUSTED_APP,
                                        id[0], id[1], id[2], id[3]};
  unsigned nwords = 0;
  TEE_Result r = ZtaMgmt::chain_words(a->key(), words, ZTA_INVOKE_HEAD_WORDS, &nwords);
  if (r != TEE_SUCCESS) {
    a->release();
    set_origin(returnOrigin, TEE_ORIGIN_TEE);
    return r;
  }
  TEE_Param none[4] = {};
  uint32_t origin = TEE_ORIGIN_TEE;
  ZtaMgmt::Call_fault lost = ZtaMgmt::Call_fault::None;
  r = ZtaMgmt::call_with_params(a->gate(), a->shm(), words, nwords, paramTypes, params ? params : none,
                                &origin, nullptr, &lost, ZtaMgmt::ta_call_bound_ms());
  r = after_call(*a, r, lost);
  a->release();
  set_origin(returnOrigin, origin);
  return r;
}

void TEE_CloseTASession(TEE_TASessionHandle session) {
  Session *s;
  {
    Session::Dict &d = Session::dict();
    Session::Dict::Lock l(d);
    s = d.find(l, reinterpret_cast<uintptr_t>(session));
    if (!s) return;
    d.remove(l, s);
  }
  close_on_target(*s->agent(), s->context());
  delete s;  // drops its reference on the handle
}

TEE_Result TEE_GetCallerInfo(TEE_Identity *caller) {
  if (!caller) return TEE_ERROR_BAD_PARAMETERS;
  memcpy(caller, &tee_secure_info, sizeof(*caller));
  return TEE_SUCCESS;
}

}  // extern "C"
