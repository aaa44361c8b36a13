// The "tee_server" control object and its client gate.
#include "zta_ctrl_obj.h"

#include <l4/host/caller_task.h>
#include <stdio.h>
#include <string.h>

#include "call_chain.h"
#include "ta_main_priv.h"
#include "zta_ctrl_ops.h"

TEE_Identity tee_secure_info;

namespace {

using ZtaMgmt::kLoaderOwner;
using ZtaMgmt::Session_owner;

int refuse_crashed() {
  printf("TA quit\n");
  fflush(stdout);
  return -L4_ENOENT;
}

}  // namespace

int Zta_ctrl_obj::dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
  l4_uint32_t op = 0;
  ios >> op;
  if (crash_mode_ && op != ZTA_CTRL_OP_QUIT) return refuse_crashed();
  switch (op) {
    case ZTA_CTRL_OP_QUIT:
      // A crash on another thread than main leaves the gate with the main
      // thread's loop, which would not see the crash loop's stop: the
      // crashed TA ends here.
      if (crash_mode_) ta_crash_exit();
      server_->stop();
      return 0;
    case ZTA_CTRL_OP_GET_SHM:
      return op_get_shm(ios, true);
    case ZTA_CTRL_OP_RELEASE_SHM:
      shm_ = nullptr;
      return 0;
    case ZTA_CTRL_OP_OPEN_SESSION:
      return op_open_session(ios, kLoaderOwner, nullptr);
    case ZTA_CTRL_OP_INVOKE:
      return op_invoke(ios, kLoaderOwner, nullptr);
    case ZTA_CTRL_OP_CLOSE_SESSION:
      return op_close_session(ios, kLoaderOwner);
    default:
      return -L4_ENOSYS;
  }
}

// The client gate: the caller's own buffer and sessions; quit and release
// are the loader's alone.
int Zta_ctrl_obj::serve_client(L4::Ipc::Iostream &ios) {
  l4_uint32_t op = 0;
  ios >> op;
  if (ta_crashed()) return refuse_crashed();
  switch (op) {
    case ZTA_CTRL_OP_GET_SHM:
    case ZTA_CTRL_OP_OPEN_SESSION:
    case ZTA_CTRL_OP_INVOKE:
    case ZTA_CTRL_OP_CLOSE_SESSION:
      break;
    case ZTA_CTRL_OP_QUIT:
    case ZTA_CTRL_OP_RELEASE_SHM:
      return -L4_EPERM;
    default:
      return -L4_ENOSYS;
  }
  // Asking the loader who calls reuses the message registers: the request
  // is kept and read again afterwards.
  l4_msgtag_t tag = ios.tag();
  unsigned n = tag.words() < ZTA_CTRL_MAX_WORDS ? tag.words() : ZTA_CTRL_MAX_WORDS;
  l4_umword_t words[ZTA_CTRL_MAX_WORDS];
  for (unsigned i = 0; i < n; ++i) words[i] = l4_utcb_mr()->mr[i];
  close_sessions_of_ended();
  TEE_Identity caller = {TEE_LOGIN_TRUSTED_APP, {}};
  Session_owner owner;
  if (!callers_.current(&owner, &caller.uuid)) return -L4_EPERM;
  for (unsigned i = 0; i < n; ++i) l4_utcb_mr()->mr[i] = words[i];
  ios.set_tag(l4_msgtag(tag.label(), n, 0, 0));
  ios >> op;
  if (op == ZTA_CTRL_OP_GET_SHM) return op_get_caller_shm(ios, owner);
  if (op == ZTA_CTRL_OP_OPEN_SESSION) return op_open_session(ios, owner, &caller.uuid);
  if (op == ZTA_CTRL_OP_INVOKE) return op_invoke(ios, owner, &caller);
  return op_close_session(ios, owner);
}

// Each close is an entry point the main thread takes, recorded as any
// other: a request of the loader's that waits behind these closes sees the
// TA at work, and each close is judged on its own.
void Zta_ctrl_obj::close_sessions_of_ended() {
  for (Session_owner gone : callers_.take_ended()) {
    for (void *ctx : sessions_.take_all(gone)) {
      ZtaMgmt::Call_chain none;
      ZtaMgmt::Chain_scope in_call(none);
      TA_CloseSessionEntryPoint(ctx);
    }
    caller_shm_.erase(gone);
  }
}

int Zta_ctrl_obj::op_get_shm(L4::Ipc::Iostream &ios, bool with_client_gate) {
  if (!shm_) {
    char name[33];
    zta_uuid_text(zta_uuid, name);
    int r = ZtaMgmt::Shared_mem::alloc(zta_shm_size(_ta_cfg->ipc_buf_size), shm_, name);
    if (r != 0) return r;
  }
  // The caller may use the buffer's lock from now on (before the answer).
  if (shm_->admit(L4Re::Host::caller_task_id()) != 0) return -L4_EPERM;
  ios << static_cast<l4_uint32_t>(shm_->sem_id());
  ios << L4::Ipc::Snd_fpage(shm_->ds(), L4_CAP_FPAGE_RWS, 0xE0);
  // The loader hands the client gate to the TAs it bridges: to call it,
  // never to serve or delete it.
  if (with_client_gate && client_gate_.is_valid()) ios << L4::Ipc::Snd_fpage(client_gate_, L4_CAP_FPAGE_RWS);
  return 0;
}

// The buffer handed out holds no semaphore (identifier 0): its caller alone
// uses it.
int Zta_ctrl_obj::op_get_caller_shm(L4::Ipc::Iostream &ios, Session_owner owner) {
  ZtaMgmt::Shared_mem::Ref &buf = caller_shm_[owner];
  if (!buf) {
    int r = ZtaMgmt::Shared_mem::alloc_private(zta_shm_size(_ta_cfg->ipc_buf_size), buf);
    if (r != 0) {
      caller_shm_.erase(owner);
      return r;
    }
  }
  ios << static_cast<l4_uint32_t>(0);
  ios << L4::Ipc::Snd_fpage(buf->ds(), L4_CAP_FPAGE_RWS, 0xE0);
  return 0;
}

ZtaMgmt::Shared_mem const *Zta_ctrl_obj::buffer_of(Session_owner owner) const {
  if (owner == kLoaderOwner) return shm_.get();
  auto it = caller_shm_.find(owner);
  return it == caller_shm_.end() ? nullptr : it->second.get();
}

template <typename Call>
int Zta_ctrl_obj::run_with_params(ZtaMgmt::Shared_mem const &buf, ZtaMgmt::Call_chain const &chain,
                                  uint32_t ticket, Call call) {
  zta_shm_layout *shm = buf.layout();
  // The types are read once: outputs are written back by the same ones.
  uint32_t const types = shm->paramTypes;
  TEE_Param params[4];
  for (unsigned i = 0; i < 4; ++i) {
    zta_shm_slot s = shm->slot[i];
    if (zta_is_memref(zta_param_type(types, i))) {
      // Callers place data in the data area; anything else would let the
      // entry point read or write outside the buffer.
      if (!zta_memref_in_buffer(s.a, s.b, buf.size())) return -L4_EINVAL;
      params[i].memref.buffer = reinterpret_cast<void *>(buf.addr() + s.a);
      params[i].memref.size = s.b;
    } else {
      memset(&params[i], 0, sizeof(params[i]));
      params[i].value.a = s.a;
      params[i].value.b = s.b;
    }
  }
  TEE_Result res;
  {
    ZtaMgmt::Chain_scope in_call(chain, ticket);
    res = call(types, params);
  }
  for (unsigned i = 0; i < 4; ++i) {
    uint32_t t = zta_param_type(types, i);
    if (zta_is_value_out(t)) {
      shm->slot[i].a = params[i].value.a;
      shm->slot[i].b = params[i].value.b;
    } else if (zta_is_memref(t)) {
      shm->slot[i].b = params[i].memref.size;
    }
  }
  shm->result = res;
  return 0;
}

int Zta_ctrl_obj::op_open_session(L4::Ipc::Iostream &ios, Session_owner owner, TEE_UUID const *caller) {
  ZtaMgmt::Call_chain chain;
  if (!ZtaMgmt::read_chain(ios, caller, &chain)) return -L4_EINVAL;
  uint32_t ticket = loader_ticket(ios, owner);
  ZtaMgmt::Shared_mem const *buf = buffer_of(owner);
  if (!buf) return -L4_ENOMEM;
  // An open carries no identity: it must not see the previous invoker's.
  memset(&tee_secure_info, 0, sizeof(tee_secure_info));
  void *ctx = nullptr;
  int r = run_with_params(*buf, chain, ticket, [&ctx](uint32_t types, TEE_Param *p) {
    return TA_OpenSessionEntryPoint(types, p, &ctx);
  });
  if (r != 0) return r;
  uint32_t handle = 0;
  if (buf->layout()->result == TEE_SUCCESS) {
    handle = sessions_.add(ctx, owner);
    if (handle == 0) {
      // Every handle is taken: the session cannot be named, so it goes.
      TA_CloseSessionEntryPoint(ctx);
      buf->layout()->result = TEE_ERROR_OUT_OF_MEMORY;
    }
  }
  ios << handle;
  return 0;
}

int Zta_ctrl_obj::op_invoke(L4::Ipc::Iostream &ios, Session_owner owner, TEE_Identity const *caller) {
  l4_uint32_t handle = 0, cmd = 0, id[5] = {};
  ios >> handle >> cmd;
  for (l4_uint32_t &w : id) ios >> w;
  ZtaMgmt::Call_chain chain;
  if (!ZtaMgmt::read_chain(ios, caller ? &caller->uuid : nullptr, &chain)) return -L4_EINVAL;
  uint32_t ticket = loader_ticket(ios, owner);
  ZtaMgmt::Shared_mem const *buf = buffer_of(owner);
  if (!buf) return -L4_ENOMEM;
  // Handle 0 is the loader's session of a TA that is not ordinary: no
  // entry point ran at its open.
  void *ctx = nullptr;
  if (!(handle == 0 && owner == kLoaderOwner) && !sessions_.find(handle, owner, &ctx)) return -L4_EPERM;
  // The identity is the loader's word for its clients, and the loader's
  // word for a TA that calls: never what that TA wrote.
  static_assert(sizeof(id) == sizeof(tee_secure_info), "identity words");
  if (caller)
    tee_secure_info = *caller;
  else
    memcpy(&tee_secure_info, id, sizeof(id));
  return run_with_params(*buf, chain, ticket, [ctx, cmd](uint32_t types, TEE_Param *p) {
    return TA_InvokeCommandEntryPoint(ctx, cmd, types, p);
  });
}

int Zta_ctrl_obj::op_close_session(L4::Ipc::Iostream &ios, Session_owner owner) {
  l4_uint32_t handle = 0;
  ios >> handle;
  uint32_t ticket = loader_ticket(ios, owner);
  void *ctx = nullptr;
  if (!sessions_.take(handle, owner, &ctx)) return -L4_EPERM;
  ZtaMgmt::Call_chain none;
  ZtaMgmt::Chain_scope in_call(none, ticket);
  TA_CloseSessionEntryPoint(ctx);
  return 0;
}

uint32_t Zta_ctrl_obj::loader_ticket(L4::Ipc::Iostream &ios, ZtaMgmt::Session_owner owner) {
  if (owner != kLoaderOwner) return 0;
  l4_uint32_t ticket = 0;
  ios >> ticket;
  return ticket;
}
