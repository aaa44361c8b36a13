// Handles to other TAs: the bridge through the loader's "ta_manager", the
// target's control gate and its buffer mapped in this TA.
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <l4/sys/task.h>
#include <l4/util/util.h>
#include <stdio.h>
#include <string.h>

#include <new>
#include <utility>

#include "qv_pf_log.h"
#include "ta_sessions.h"
#include "zta_call_bounds.h"

#define ZTA_ERR(fmt, ...) \
  qv_pf_log_msg(5, "[%s:%d/%s]<err>%s" fmt, __FILE__, __LINE__, "create", "", ##__VA_ARGS__)

namespace {

char const kManager[] = "ta_manager";

enum : uint32_t { kOpenBridge = 0, kCloseBridge = 1, kTargetEnded = 4 };

void put_uuid(l4_utcb_t *u, unsigned at, TEE_UUID const &uuid) {
  uint32_t w[4];
  memcpy(w, &uuid, sizeof(w));
  for (unsigned i = 0; i < 4; ++i) l4_utcb_mr_u(u)->mr[at + i] = w[i];
}

// An operation of the loader's "ta_manager" on one of this TA's bridges;
// the loader answers at once.
void on_bridge(uint32_t op, uint32_t bridge) {
  l4_cap_idx_t manager = l4re_env_get_cap(kManager);
  if (!l4_is_valid_cap(manager)) return;
  l4_utcb_t *u = l4_utcb();
  l4_utcb_mr_u(u)->mr[0] = op;
  l4_utcb_mr_u(u)->mr[1] = bridge;
  l4_ipc_call(manager, u, l4_msgtag(0, 2, 0, 0), L4_IPC_NEVER);
}

void close_bridge(uint32_t bridge) { on_bridge(kCloseBridge, bridge); }

// The receive bound of a call to another TA (0: none).
l4_timeout_t within_ta_bound() {
  uint32_t ms = ZtaMgmt::ta_call_bound_ms();
  if (ms == 0) return L4_IPC_NEVER;
  return l4_timeout(L4_IPC_TIMEOUT_NEVER, l4util_micros2l4to(ms * 1000u));
}

}  // namespace

namespace ZtaMgmt {

Zta_agent::Zta_agent(L4::Cap<Zta_control> gate, Shared_mem::Ref shm) : gate_(gate), shm_(std::move(shm)) {
  pthread_mutex_init(&count_lock_, nullptr);
}

Zta_agent::~Zta_agent() {
  pthread_mutex_destroy(&count_lock_);
  shm_ = nullptr;
}

}  // namespace ZtaMgmt

Zta_agent::Dict &Zta_agent::dict() {
  static Dict d;
  return d;
}

Zta_agent::Zta_agent(TEE_UUID const &target, L4::Cap<ZtaMgmt::Zta_control> gate,
                     ZtaMgmt::Shared_mem::Ref shm, uint32_t bridge)
    : ZtaMgmt::Zta_agent(gate, std::move(shm)), DictItem(target), bridge_(bridge), gate_slot_(gate) {}

Zta_agent::~Zta_agent() {
  close_bridge(bridge_);
  gate_slot_.reset();
}

Zta_agent *Zta_agent::create(TEE_UUID const &target, TEE_Result *error) {
  l4_cap_idx_t manager = l4re_env_get_cap(kManager);
  if (!l4_is_valid_cap(manager)) {
    ZTA_ERR("Failed to get cap '%s'\n", kManager);
    *error = 1;
    return nullptr;
  }
  L4::Cap<ZtaMgmt::Zta_control> slot = L4Re::Util::cap_alloc.alloc<ZtaMgmt::Zta_control>();
  if (!slot.is_valid()) {
    ZTA_ERR("Failed to alloc cap for zta_control\n");
    *error = 1;
    return nullptr;
  }
  l4_utcb_t *u = l4_utcb();
  l4_utcb_mr_u(u)->mr[0] = kOpenBridge;
  put_uuid(u, 1, zta_uuid);
  put_uuid(u, 5, target);
  l4_utcb_br_u(u)->bdr = 0;
  l4_utcb_br_u(u)->br[0] = slot.cap() | L4_RCV_ITEM_SINGLE_CAP | L4_ITEM_MAP;
  l4_msgtag_t t = l4_ipc_call(manager, u, l4_msgtag(0, 9, 0, 0), L4_IPC_NEVER);
  long label = t.label();
  if (t.has_error() || label != 0) {
    int shown;
    if (t.has_error()) {
      shown = -(2000 + static_cast<int>(l4_ipc_error(t, u)));
      *error = TEE_ERROR_COMMUNICATION;
    } else {
      shown = static_cast<int>(label);
      // The loader's code travels in word 0; a refusal that carries no
      // code (or 0) must still fail the open.
      uint32_t code = t.words() > 0 ? static_cast<uint32_t>(l4_utcb_mr_u(u)->mr[0]) : 0;
      *error = code != 0 ? code : TEE_ERROR_GENERIC;
    }
    ZTA_ERR("Failed(%d) to request zta_control interface\n", shown);
    L4Re::Util::cap_alloc.free(slot, L4_FP_ALL_SPACES);
    return nullptr;
  }
  uint32_t bridge = static_cast<uint32_t>(l4_utcb_mr_u(u)->mr[0]);
  ZtaMgmt::Shared_mem::Ref shm;
  // The buffer comes from the target's main thread, which may be hung.
  int r = ZtaMgmt::Shared_mem::request(slot, shm, L4::Cap<ZtaMgmt::Zta_control>(), within_ta_bound());
  Zta_agent *a = nullptr;
  if (r == 0) {
    a = new (std::nothrow) Zta_agent(target, slot, std::move(shm), bridge);
    if (!a) ZTA_ERR("Unknown Exception\n");
  } else {
    ZTA_ERR("L4 Runtime error:\n");
    fprintf(stderr, "getting the target's shared buffer failed (%d)\n", r);
  }
  if (!a) {
    ZTA_ERR("Failed to allocate zta_agent\n");
    close_bridge(bridge);
    L4Re::Util::cap_alloc.free(slot, L4_FP_ALL_SPACES);
    // A target that did not hand its buffer over (it stands still, is hung
    // or ended) is no lack of memory here.
    *error = r <= -L4_EIPC_LO ? TEE_ERROR_TARGET_DEAD : TEE_ERROR_OUT_OF_MEMORY;
    return nullptr;
  }
  *error = TEE_SUCCESS;
  a->count_ = 1;
  Zta_agent *first;
  {
    // The target serves this task's calls from one buffer: threads that
    // made handles at once share the first one, whose lock keeps them
    // apart.
    Dict &d = dict();
    Dict::Lock l(d);
    first = find_and_take(l, target);
    if (!first) d.add(l, a);
  }
  if (!first) return a;
  delete a;
  return first;
}

bool Zta_agent::target_ended() const {
  l4_cap_idx_t manager = l4re_env_get_cap(kManager);
  if (!l4_is_valid_cap(manager)) return false;
  l4_utcb_t *u = l4_utcb();
  l4_utcb_mr_u(u)->mr[0] = kTargetEnded;
  l4_utcb_mr_u(u)->mr[1] = bridge_;
  l4_msgtag_t t = l4_ipc_call(manager, u, l4_msgtag(0, 2, 0, 0), L4_IPC_NEVER);
  return !t.has_error() && t.label() == 0 && t.words() >= 1 && l4_utcb_mr_u(u)->mr[0] == 1;
}

Zta_agent *Zta_agent::find_and_take(Dict::Lock const &l, TEE_UUID const &target) {
  Zta_agent *a = dict().find(l, target);
  if (a) a->take();
  return a;
}

void Zta_agent::take() {
  pthread_mutex_lock(&count_lock_);
  ++count_;
  pthread_mutex_unlock(&count_lock_);
}

void Zta_agent::release() {
  bool last;
  {
    // Under the dictionary's lock, so a handle on its way out is never
    // found and handed out again.
    Dict &d = dict();
    Dict::Lock l(d);
    pthread_mutex_lock(&count_lock_);
    last = --count_ == 0;
    pthread_mutex_unlock(&count_lock_);
    if (last) d.remove(l, this);
  }
  if (last) delete this;
}
