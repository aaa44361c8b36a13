// test_zta_client: a TA that reaches other TAs through raw "ta_manager"
// calls, the way the framework's TA-to-TA calls do.
#include <l4/re/env.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/sys/ipc.h>
#include <l4/sys/task.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include "session_ta_cmds.h"
#include "tee_ta_api.h"

namespace {

l4_cap_idx_t manager() { return l4re_env_get_cap("ta_manager"); }

void put_uuid(unsigned at, void const *uuid) {
  uint32_t w[4];
  memcpy(w, uuid, sizeof(w));
  for (unsigned i = 0; i < 4; ++i) l4_utcb_mr()->mr[at + i] = w[i];
}

// The call with n words and, when slot is valid, one receive window.
long call(unsigned n, l4_cap_idx_t slot = L4_INVALID_CAP) {
  l4_utcb_br()->bdr = 0;
  l4_utcb_br()->br[0] = l4_is_valid_cap(slot) ? (slot | L4_RCV_ITEM_SINGLE_CAP | L4_ITEM_MAP) : 0;
  return l4_error(l4_ipc_call(manager(), l4_utcb(), l4_msgtag(0, n, 0, 0), L4_IPC_NEVER));
}

// 1 when the slot holds a capability.
uint32_t holds(l4_cap_idx_t slot) {
  return l4_task_cap_valid(L4RE_THIS_TASK_CAP, slot).label() == 1 ? 1 : 0;
}

// Opens a bridge from source to target; the target's gate lands in *slot.
TEE_Result bridge(void const *source, void const *target, TEE_Param p[4], l4_cap_idx_t *gate = nullptr) {
  l4_cap_idx_t slot = l4re_util_cap_alloc();
  if (gate) *gate = slot;
  l4_utcb_mr()->mr[0] = 0;
  put_uuid(1, source);
  put_uuid(5, target);
  long r = call(9, slot);
  p[1].value.a = static_cast<uint32_t>(l4_utcb_mr()->mr[0]);
  p[1].value.b = holds(slot);
  p[3].value.a = static_cast<uint32_t>(r);
  return TEE_SUCCESS;
}

// Operation op on the handle in p[0].value.a; its status goes to
// p[3].value.a and the 16-byte UUID it answers with to p[1].
TEE_Result uuid_answer(unsigned op, TEE_Param p[4]) {
  l4_utcb_mr()->mr[0] = op;
  l4_utcb_mr()->mr[1] = p[0].value.a;
  long r = call(2);
  p[3].value.a = static_cast<uint32_t>(r);
  if (r == 0 && p[1].memref.size >= 16) {
    uint32_t w[4];
    for (unsigned i = 0; i < 4; ++i) w[i] = static_cast<uint32_t>(l4_utcb_mr()->mr[i]);
    memcpy(p[1].memref.buffer, w, 16);
    p[1].memref.size = 16;
  }
  return TEE_SUCCESS;
}

// Sends one-word messages to the gate for ever, each waiting for room.
[[noreturn]] void flood(l4_cap_idx_t gate) {
  for (;;) {
    l4_utcb_mr()->mr[0] = ~0u;
    l4_ipc_send(gate, l4_utcb(), l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
  }
}

}  // namespace

extern "C" {

TEE_Result TA_CreateEntryPoint(void) { return TEE_SUCCESS; }
void TA_DestroyEntryPoint(void) {}

TEE_Result TA_OpenSessionEntryPoint(uint32_t, TEE_Param[4], void **ctx) {
  *ctx = nullptr;
  return TEE_SUCCESS;
}

TEE_Result TA_InvokeCommandEntryPoint(void *, uint32_t cmd, uint32_t paramTypes, TEE_Param p[4]) {
  switch (cmd) {
    case kClientOpenBridge:
      if (p[0].memref.size != 16) return TEE_ERROR_BAD_PARAMETERS;
      return bridge(&_ta_cfg->uuid, p[0].memref.buffer, p);
    case kClientBridgeAs:
      if (p[0].memref.size != 32) return TEE_ERROR_BAD_PARAMETERS;
      return bridge(p[0].memref.buffer, static_cast<uint8_t *>(p[0].memref.buffer) + 16, p);
    case kClientCloseBridge:
      l4_utcb_mr()->mr[0] = 1;
      l4_utcb_mr()->mr[1] = p[0].value.a;
      p[3].value.a = static_cast<uint32_t>(call(2));
      return TEE_SUCCESS;
    case kClientDriverUuid:
      return uuid_answer(2, p);
    case kClientTaGate: {
      if (p[0].memref.size != 16) return TEE_ERROR_BAD_PARAMETERS;
      l4_cap_idx_t slot = l4re_util_cap_alloc();
      l4_utcb_mr()->mr[0] = 3;
      put_uuid(1, p[0].memref.buffer);
      p[3].value.a = static_cast<uint32_t>(call(5, slot));
      p[1].value.a = holds(slot);
      if (p[1].value.a) {
        // What the gate tells this TA of the other's entry point.
        l4_utcb_mr()->mr[0] = 1;
        p[1].value.b = static_cast<uint32_t>(l4_error(l4_ipc_call(slot, l4_utcb(), l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER)));
      }
      return TEE_SUCCESS;
    }
    case kClientCallerIdentity:
      return uuid_answer(5, p);
    case kClientReportLate:
      for (uint32_t i = 0; i < p[0].value.b; ++i) {
        l4_utcb_mr()->mr[0] = 6;
        l4_utcb_mr()->mr[1] = p[0].value.a;
        p[3].value.a = static_cast<uint32_t>(call(2));
      }
      // A value input p1 of 1: the command then never returns.
      if (((paramTypes >> 4) & 0xF) == 1 && p[1].value.a == 1)
        for (;;) pause();
      return TEE_SUCCESS;
    case kClientPauseBeside: {
      static uint32_t bridge_id;
      bridge_id = p[0].value.a;
      pthread_t t;
      pthread_create(&t, nullptr, [](void *) -> void * {
        for (;;) {
          l4_utcb_mr()->mr[0] = 4;
          l4_utcb_mr()->mr[1] = bridge_id;
          call(2);
        }
      }, nullptr);
      for (;;) pause();
    }
    case kClientAskForGood:
      // On the main thread's own reply channel to the loader, the one its
      // bridge's open went on.
      for (;;) {
        l4_utcb_mr()->mr[0] = 4;
        l4_utcb_mr()->mr[1] = p[0].value.a;
        call(2);
      }
    case kClientFlood: {
      if (p[0].memref.size != 16) return TEE_ERROR_BAD_PARAMETERS;
      static l4_cap_idx_t gate;
      bridge(&_ta_cfg->uuid, p[0].memref.buffer, p, &gate);
      if (p[3].value.a != 0 || !holds(gate)) return TEE_ERROR_GENERIC;
      for (int i = 0; i < 3; ++i) {
        pthread_t t;
        pthread_create(&t, nullptr, [](void *) -> void * { flood(gate); }, nullptr);
      }
      flood(gate);
    }
    default:
      return TEE_ERROR_BAD_PARAMETERS;
  }
}

void TA_CloseSessionEntryPoint(void *) {}
}
