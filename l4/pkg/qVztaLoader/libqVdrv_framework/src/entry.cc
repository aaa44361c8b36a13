// The five entry points of a driver TA: create runs the driver's init, an
// open connects to a client TA, each invoke runs one driver command, a
// close releases the connection.
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <l4/sys/task.h>
#include <l4/sys/boot_flags.h>
#include <qv_pf_mm.h>
#include <string.h>

#include "driver_session_priv.h"
#include "drv_priv.h"
#include "tee_ta_api.h"

// One state for the whole driver TA, not one per session: the register and free commands change
// the buffer fields, while driver open and ioctl set the current session.
drel_ctrl_state drel_ctrl = {0, 0, 0, nullptr};

namespace {

constexpr char kFile[] = "entry.cc";
#define ENTRY_ERR(fn, fmt, ...) DREL_ERR_AT(kFile, fn, fmt, ##__VA_ARGS__)

// Equals sizeof(TEE_UUID), so the copy in the open entry point reads exactly what the size check
// admitted.
constexpr l4_uint32_t kUuidParamSize = 16;
// First word of the request to the manager; the client's UUID follows it.
constexpr l4_uint32_t kTaManagerTaGate = 3;
// The only word of the request sent to the client's service gate.
constexpr l4_uint32_t kTaServiceUsermap = 0;
// The normal world's control buffer: cached and writable.
constexpr l4_uint32_t kDciMapFlags = 5;
// Reported in params[1].a when the framework itself refuses. A driver callback that returns -1
// produces the same 0xFFFFFFFF, so the TEE_Result is needed to tell the two apart.
constexpr l4_uint32_t kRefused = ~0u;

// One call that receives a capability into slot; 0, or -2000 - the IPC
// error code, or the reply's non-zero label.
long call_for_cap(l4_cap_idx_t dest, l4_uint32_t const *words, unsigned n, l4_cap_idx_t slot) {
  // The message words and the receive window both live in this thread's UTCB, so nothing that uses
  // the UTCB may come between filling them and the call.
  l4_utcb_t *u = l4_utcb();
  for (unsigned i = 0; i < n; ++i) l4_utcb_mr_u(u)->mr[i] = words[i];
  l4_buf_regs_t *br = l4_utcb_br_u(u);
  br->bdr &= ~l4_umword_t(0x1F00);  // no offset: the window is br[0], br[1]
  br->br[0] = L4_ITEM_MAP;
  // The window covers exactly one capability slot, which the caller must have allocated
  // beforehand.
  br->br[1] = l4_obj_fpage(slot, 0, L4_CAP_FPAGE_RWS).raw;
  // There is no timeout: a partner that never answers blocks the open for good.
  return l4_error_u(l4_ipc_call(dest, u, l4_msgtag(0, n, 0, 0), L4_IPC_NEVER), u);
}

// Steps 3 to 6 of an open: 0 with the session, or the result to return.
TEE_Result alloc_driver_session(TEE_UUID const &client, Driver_session **out) {
  // Two calls in a fixed order: the manager delivers the client's gate into service_gate, and the
  // second call goes to that gate to fetch usermap_ds. On any failure after creation the session
  // is released, and out is written only on success.
  static char const fn[] = "alloc_driver_session";
  l4_cap_idx_t manager = l4re_env_get_cap("ta_manager");
  if (l4_is_invalid_cap(manager)) {
    ENTRY_ERR(fn, "failed to get cap '%s'\n", "ta_manager");
    return 1;
  }
  Driver_session *s = Driver_session::create();
  if (!s) {
    ENTRY_ERR(fn, "failed to alloc driver session\n");
    return DREL_ERROR_OUT_OF_MEMORY;
  }
  s->client = client;
  // Five words in all: the operation in word 0 and the 16 UUID bytes in words 1 to 4.
  l4_uint32_t req[5] = {kTaManagerTaGate};
  memcpy(req + 1, &client, sizeof(client));
  long r = call_for_cap(manager, req, 5, s->service_gate);
  // Positive reply labels are failures as well as negative IPC errors, hence the test against
  // zero.
  if (r != 0) {
    ENTRY_ERR(fn, "failed(%d) to get ta service cap\n", int(r));
    // Releases both slots, including the one for usermap_ds, which has received nothing yet.
    drel_session_release(s);
    return 1;
  }
  l4_uint32_t op = kTaServiceUsermap;
  r = call_for_cap(s->service_gate, &op, 1, s->usermap_ds);
  if (r != 0) {
    ENTRY_ERR(fn, "failed(%d) to get user map cap\n", int(r));
    drel_session_release(s);
    return 1;
  }
  *out = s;
  return TEE_SUCCESS;
}

// Every refusal and failure of a command: the value for params[1].a and
// the result.
struct Outcome {
  // Carries the detail next to the coarse result: a driver's or mapping call's own error code,
  // kRefused, or the driver id for DREL_CMD_GET_DRV_PARAM.
  l4_uint32_t value;
  TEE_Result result;
};

// Keeps the driver's code in value and folds every non-zero return into one result: -22 becomes
// value 0xFFFFFFEA with DREL_ERROR_GENERIC.
Outcome driver_result(int ret, char const *what) {
  static char const fn[] = "get_drv_param";
  if (ret != 0) {
    ENTRY_ERR(fn, "%s failed, ret %d\n", what, ret);
    return {l4_uint32_t(ret), DREL_ERROR_GENERIC};
  }
  return {0, TEE_SUCCESS};
}

// For an optional callback the driver left null; only the command fails, and the driver keeps
// running.
Outcome missing(char const *what) {
  ENTRY_ERR("get_drv_param", "%s callback function not found\n", what);
  return {kRefused, DREL_ERROR_ITEM_NOT_FOUND};
}

// One buffer at a time: a second registration is refused until the first is freed, since the state
// has room for a single mapping.
Outcome register_dci_buffer(drel_drv_cmd const &c) {
  static char const fn[] = "do_register_dci_buffer";
  if (drel_ctrl.registered) {
    ENTRY_ERR(fn, "dci buffer is already initialized\n");
    return {kRefused, DREL_ERROR_BAD_STATE};
  }
  // The normal world names the buffer: only its own memory may be mapped.
  l4_addr_t va = 0;
  int r = qv_pf_mm_map_ns(c.u.pa, c.size, kDciMapFlags, &va);
  if (r != 0) {
    ENTRY_ERR(fn, "failed to map dci buffer, phy_addr 0x%llx size 0x%x ret %d\n",
              static_cast<unsigned long long>(c.u.pa), c.size, r);
    return {l4_uint32_t(r), DREL_ERROR_BAD_PARAMETERS};
  }
  // The state is filled in only after the mapping succeeded, so a failed attempt leaves the driver
  // unregistered and may be repeated.
  drel_ctrl.va = va;
  drel_ctrl.pa = c.u.pa;
  drel_ctrl.registered = 1;
  return {0, TEE_SUCCESS};
}

Outcome free_dci_buffer(drel_drv_cmd const &c) {
  static char const fn[] = "do_free_dci_buffer";
  if (!drel_ctrl.registered) {
    ENTRY_ERR(fn, "dci buffer not found\n");
    return {kRefused, DREL_ERROR_BAD_STATE};
  }
  // The caller must name the physical address it registered; the unmapping itself uses the stored
  // virtual address.
  if (c.u.pa != drel_ctrl.pa) {
    ENTRY_ERR(fn, "dci buffer phy addr not correct\n");
    return {kRefused, DREL_ERROR_BAD_PARAMETERS};
  }
  int r = qv_pf_mm_unmap_ns(drel_ctrl.va);
  // On failure the registration stays in place, so the address is not lost and the free can be
  // tried again.
  if (r != 0) {
    ENTRY_ERR(fn, "failed to unmap dci buffer, va 0x%lx pa 0x%llx ret %d\n",
              static_cast<unsigned long>(drel_ctrl.va), static_cast<unsigned long long>(drel_ctrl.pa),
              r);
    return {l4_uint32_t(r), DREL_ERROR_BAD_PARAMETERS};
  }
  drel_ctrl.va = 0;
  drel_ctrl.pa = 0;
  drel_ctrl.registered = 0;
  return {0, TEE_SUCCESS};
}

// Dispatches one command. The session matters only to driver open, ioctl and close; the others
// work on driver-wide state.
Outcome run_command(Driver_session *session, l4_uint32_t id, drel_drv_cmd const &c) {
  drel_drv_desc &m = drel_drv_module;
  switch (id) {
    case DREL_CMD_GET_DRV_PARAM:
      return {_ta_cfg->driver_id, TEE_SUCCESS};
    case DREL_CMD_REGISTER_DCI:
      return register_dci_buffer(c);
    case DREL_CMD_FREE_DCI:
      return free_dci_buffer(c);
    case DREL_CMD_NOTIFY_FROM_REE:
      if (!m.ree_command) return missing("ree_command");
      // Before a buffer is registered va is 0, so the callback receives a null pointer and has to
      // cope with it.
      return driver_result(m.ree_command(c.u.op.command, reinterpret_cast<void *>(drel_ctrl.va)),
                           "ree_command");
    case DREL_CMD_DRIVER_OPEN:
      // Set before the callback so that get_current_driver_session already answers with this
      // session inside it. It stays set after the command returns, whether or not that succeeded.
      drel_ctrl.current_session = session;
      if (!m.open_session) return missing("open_session");
      return driver_result(m.open_session(session, c.u.op.argument, &drel_ctrl), "open_session");
    case DREL_CMD_DRIVER_IOCTL: {
      drel_ctrl.current_session = session;
      if (!m.invoke_command) return missing("invoke_command");
      if (tee_boot_flags_read() & TEE_BOOT_FLAGS_DRV_TRACE) drel_trace_start(&m);
      int ret = m.invoke_command(session, c.u.op.command, c.u.op.argument);
      if (tee_boot_flags_read() & TEE_BOOT_FLAGS_DRV_TRACE) drel_trace_end();
      return driver_result(ret, "invoke_command");
    }
    // Runs only the driver's callback; the session record and its capabilities live on until
    // TA_CloseSessionEntryPoint.
    case DREL_CMD_DRIVER_CLOSE:
      if (!m.close_session) return missing("close_session");
      return driver_result(m.close_session(session), "close_session");
    default:
      ENTRY_ERR("get_drv_param", "command ID (%d) not support\n", int(id));
      return {kRefused, DREL_ERROR_NOT_SUPPORTED};
  }
}

}  // namespace

extern "C" TEE_Result TA_CreateEntryPoint(void) {
  drel_drv_desc &m = drel_drv_module;
  qv_pf_log_msg(2, "Init Driver: driver_id 0x%x driver_name '%s'\n", m.driver_id, m.name);
  // Unlike the session callbacks, init is mandatory: without it the TA is not created.
  if (!m.init) {
    ENTRY_ERR("TA_CreateEntryPoint", "driver init callback function not found\n");
    return DREL_ERROR_ITEM_NOT_FOUND;
  }
  // The debug modes are switched on ahead of init, so they are already in force while the driver
  // initialises.
  if (keld_boot_level()) {
    qv_pf_log_msg(3, "SECURE-DRIVER RUN ON DEBUG MODE;KELD_DRV_FWK_DEBUG_MODE == 1\n");
    qv_pf_log_msg(3, "SECURE-DRIVER DEBUG MODE\n");
    drel_set_map_user_debug_mode();
    drel_set_mmap_region_debug_mode();
    drel_set_mem_op_debug_mode();
  }
  int r = m.init(&m);
  if (r != 0) {
    ENTRY_ERR("TA_CreateEntryPoint", "driver init failed, ret %d\n", r);
    return DREL_ERROR_GENERIC;
  }
  return TEE_SUCCESS;
}

extern "C" void TA_DestroyEntryPoint(void) {}

// Accepts one parameter layout only: the client's UUID in params[0] and a status word in
// params[1]. On success the new session becomes the context handed to later invokes and to the
// close; on failure sessionContext is not written.
extern "C" TEE_Result TA_OpenSessionEntryPoint(uint32_t paramTypes, TEE_Param params[4],
                                               void **sessionContext) {
  static char const fn[] = "get_drv_param";
  if (paramTypes != kDrelParamTypes) {
    ENTRY_ERR(fn, "bad parameter type: 0x%x\n", paramTypes);
    params[1].value.a = kRefused;
    return DREL_ERROR_BAD_PARAMETERS;
  }
  if (params[0].memref.size != kUuidParamSize) {
    ENTRY_ERR(fn, "bad parameter size: %d\n", int(params[0].memref.size));
    params[1].value.a = kRefused;
    return DREL_ERROR_BAD_PARAMETERS;
  }
  TEE_UUID client;
  memcpy(&client, params[0].memref.buffer, sizeof(client));
  Driver_session *s = nullptr;
  TEE_Result r = alloc_driver_session(client, &s);
  if (r != TEE_SUCCESS) {
    ENTRY_ERR("alloc_driver_session", "failed to allocate driver session\n");
    params[1].value.a = kRefused;
    return r;
  }
  *sessionContext = s;
  params[1].value.a = 0;
  return TEE_SUCCESS;
}

// Every path writes params[1].a, so the caller finds a detail value there besides the result.
extern "C" TEE_Result TA_InvokeCommandEntryPoint(void *sessionContext, uint32_t commandID,
                                                 uint32_t paramTypes, TEE_Param params[4]) {
  static char const fn[] = "get_drv_param";
  qv_pf_log_msg(2, "commandID %d\n", int(commandID));
  if (paramTypes != kDrelParamTypes) {
    ENTRY_ERR(fn, "bad parameter type: 0x%x\n", paramTypes);
    params[1].value.a = kRefused;
    return DREL_ERROR_BAD_PARAMETERS;
  }
  // An exact match is required, neither shorter nor longer, because the copy below always reads
  // sizeof(drel_drv_cmd) bytes.
  if (params[0].memref.size != sizeof(drel_drv_cmd)) {
    ENTRY_ERR(fn, "wrong data size: %d\n", int(params[0].memref.size));
    params[1].value.a = kRefused;
    return DREL_ERROR_BAD_PARAMETERS;
  }
  drel_drv_cmd c;
  // The handlers work on this local copy, so a change to the caller's buffer during the command
  // does not reach them.
  memcpy(&c, params[0].memref.buffer, sizeof(c));
  Outcome o = run_command(static_cast<Driver_session *>(sessionContext), commandID, c);
  params[1].value.a = o.value;
  return o.result;
}

extern "C" void TA_CloseSessionEntryPoint(void *sessionContext) {
  auto *s = static_cast<Driver_session *>(sessionContext);
  if (!s) return;
  drel_session_release(s);
  if (drel_ctrl.current_session == s) drel_ctrl.current_session = nullptr;
}

// Null until the first driver open or ioctl command; merely opening a TA session does not set it.
extern "C" Driver_session *get_current_driver_session(void) { return drel_ctrl.current_session; }
// Null while no control buffer is registered. The pointer becomes stale once the buffer is freed,
// so callers should fetch it anew rather than keep it.
extern "C" void *drel_get_ree_shared_msg(void) { return reinterpret_cast<void *>(drel_ctrl.va); }
extern "C" void *get_dci_buf(void) { return reinterpret_cast<void *>(drel_ctrl.va); }
