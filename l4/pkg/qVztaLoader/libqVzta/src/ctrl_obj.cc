// The "tee_server" control object.
#include "zta_ctrl_obj.h"

#include <stdio.h>
#include <string.h>

#include "ta_main_priv.h"
#include "zta_ctrl_ops.h"

TEE_Identity tee_secure_info;

int Zta_ctrl_obj::dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
  l4_uint32_t op = 0;
  ios >> op;
  if (crash_mode_ && op != ZTA_CTRL_OP_QUIT) {
    printf("TA quit\n");
    fflush(stdout);
    return -L4_ENOENT;
  }
  switch (op) {
    case ZTA_CTRL_OP_QUIT:
      // A crash on another thread than main leaves the gate with the main
      // thread's loop, which would not see the crash loop's stop: the
      // crashed TA ends here.
      if (crash_mode_) ta_crash_exit();
      server_->stop();
      return 0;
    case ZTA_CTRL_OP_GET_SHM:
      return op_get_shm(ios);
    case ZTA_CTRL_OP_RELEASE_SHM:
      shm_ = nullptr;
      return 0;
    case ZTA_CTRL_OP_OPEN_SESSION:
      return op_open_session(ios);
    case ZTA_CTRL_OP_INVOKE:
      return op_invoke(ios);
    case ZTA_CTRL_OP_CLOSE_SESSION:
      return op_close_session(ios);
    default:
      return -L4_ENOSYS;
  }
}

int Zta_ctrl_obj::op_get_shm(L4::Ipc::Iostream &ios) {
  if (!shm_) {
    char name[33];
    zta_uuid_text(zta_uuid, name);
    int r = ZtaMgmt::Shared_mem::alloc(zta_shm_size(_ta_cfg->ipc_buf_size), shm_, name);
    if (r != 0) return r;
  }
  ios << static_cast<l4_uint32_t>(shm_->sem_id());
  ios << L4::Ipc::Snd_fpage(shm_->ds(), L4_CAP_FPAGE_RWS, 0xE0);
  return 0;
}

template <typename Call>
int Zta_ctrl_obj::run_with_params(Call call) {
  zta_shm_layout *shm = shm_->layout();
  uint32_t types = shm->paramTypes;
  TEE_Param params[4];
  for (unsigned i = 0; i < 4; ++i) {
    zta_shm_slot s = shm->slot[i];
    if (zta_is_memref(zta_param_type(types, i))) {
      // Callers place data in the data area; anything else would let the
      // entry point read or write outside the buffer.
      if (!zta_memref_in_buffer(s.a, s.b, shm_->size())) return -L4_EINVAL;
      params[i].memref.buffer = reinterpret_cast<void *>(shm_->addr() + s.a);
      params[i].memref.size = s.b;
    } else {
      memset(&params[i], 0, sizeof(params[i]));
      params[i].value.a = s.a;
      params[i].value.b = s.b;
    }
  }
  TEE_Result res = call(types, params);
  types = shm->paramTypes;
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

int Zta_ctrl_obj::op_open_session(L4::Ipc::Iostream &ios) {
  if (!shm_) return -L4_ENOMEM;
  // An open carries no identity: it must not see the previous invoker's.
  memset(&tee_secure_info, 0, sizeof(tee_secure_info));
  void *ctx = nullptr;
  int r = run_with_params([&ctx](uint32_t types, TEE_Param *p) {
    return TA_OpenSessionEntryPoint(types, p, &ctx);
  });
  if (r != 0) return r;
  ios << static_cast<l4_uint32_t>(reinterpret_cast<uintptr_t>(ctx));
  return 0;
}

int Zta_ctrl_obj::op_invoke(L4::Ipc::Iostream &ios) {
  l4_uint32_t ctx = 0, cmd = 0, id[5] = {};
  ios >> ctx >> cmd;
  for (l4_uint32_t &w : id) ios >> w;
  if (!shm_) return -L4_ENOMEM;
  static_assert(sizeof(id) == sizeof(tee_secure_info), "identity words");
  memcpy(&tee_secure_info, id, sizeof(id));
  return run_with_params([ctx, cmd](uint32_t types, TEE_Param *p) {
    return TA_InvokeCommandEntryPoint(reinterpret_cast<void *>(static_cast<uintptr_t>(ctx)), cmd,
                                      types, p);
  });
}

int Zta_ctrl_obj::op_close_session(L4::Ipc::Iostream &ios) {
  l4_uint32_t ctx = 0;
  ios >> ctx;
  TA_CloseSessionEntryPoint(reinterpret_cast<void *>(static_cast<uintptr_t>(ctx)));
  return 0;
}
