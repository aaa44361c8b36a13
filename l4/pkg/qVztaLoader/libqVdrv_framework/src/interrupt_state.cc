// Binding an interrupt object at "icu" to a handler thread, releasing it,
// and reporting the interrupt's state to "irq_state".
#include <l4/irq/irq.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/icu.h>
#include <l4/sys/irq.h>
#include <l4/sys/task.h>
#include <stdio.h>

#include <map>
#include <mutex>

#include "drv_priv.h"
#include "qv_sys_io.h"

namespace {

constexpr char kFile[] = "interrupt_state.cc";
#define IRQ_ERR(fn, fmt, ...) DREL_ERR_AT(kFile, fn, fmt, ##__VA_ARGS__)

constexpr int kHandlerPriority = 255;
// One state byte, four bytes of irq and four of value make 9; two leading bytes bring the whole
// message to 11.
constexpr unsigned kIrqStatePayload = 9;
constexpr unsigned kIrqStateMessage = 11;

// The interrupt object behind each handle, deleted when the handle is
// released.
std::mutex objects_mu;
// Callers hold objects_mu for as long as they use the map.
std::map<l4irq_t *, l4_cap_idx_t> &objects() {
  static std::map<l4irq_t *, l4_cap_idx_t> m;
  return m;
}

// The unmap comes first: freeing just hands the slot back to the allocator, and its next user
// could find the old object still in it. A slot left empty by a failed create may be passed too.
void delete_object(l4_cap_idx_t cap) {
  l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(cap, 0, L4_CAP_FPAGE_RWSD), L4_FP_DELETE_OBJ);
  l4re_util_cap_free(cap);
}

}  // namespace

extern "C" l4irq_t *request_irq(l4_uint32_t irq, void (*isr)(void *), void *data, unsigned mode) {
  static char const fn[] = "request_irq";
  l4_cap_idx_t obj = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(obj)) {
    IRQ_ERR(fn, "failed to allocate irq cap\n");
    return nullptr;
  }
  long r = l4_error(l4_factory_create_irq(l4re_env()->factory, obj));
  if (r == 0) {
    l4_cap_idx_t icu = l4re_env_get_cap("icu");
    if (l4_is_invalid_cap(icu)) {
      IRQ_ERR(fn, "failed to get icu cap\n");
      r = -L4_ENOENT;
    } else {
      r = l4_error(l4_icu_bind(icu, irq, obj));
    }
  }
  // Shared exit for a failed create, a missing icu and a failed bind. No binding was made in these
  // cases, so the object is all there is to undo.
  if (r != 0) {
    IRQ_ERR(fn, "failed(%d) to create irq object\n", int(r));
    delete_object(obj);
    return nullptr;
  }
  l4irq_t *h = l4irq_request_cap(obj, isr, data, kHandlerPriority, mode);
  if (!h) {
    IRQ_ERR(fn, "failed to request_irq\n");
    // The bind has succeeded by this point, so it is undone before the object is deleted.
    l4_icu_unbind(l4re_env_get_cap("icu"), irq, obj);
    delete_object(obj);
    return nullptr;
  }
  std::lock_guard<std::mutex> g(objects_mu);
  objects()[h] = obj;
  return h;
}

extern "C" void release_irq(l4irq_t *handle, l4_uint32_t irq) {
  l4_cap_idx_t icu = l4re_env_get_cap("icu");
  if (l4_is_invalid_cap(icu)) {
    printf("Failed to get icu cap\n");
    return;
  }
  // The interrupt is unbound before its handler is torn down. A failed unbind is logged and the
  // release goes on.
  if (l4_error(l4_icu_unbind(icu, irq, L4_INVALID_CAP)) != 0) printf("Failed to unbind irq\n");
  l4irq_release(handle);
  l4_cap_idx_t obj = L4_INVALID_CAP;
  {
    // The entry leaves the map under the lock, and the object is deleted after the lock is
    // dropped. An unknown handle leaves obj invalid, so nothing is deleted.
    std::lock_guard<std::mutex> g(objects_mu);
    auto it = objects().find(handle);
    if (it != objects().end()) {
      obj = it->second;
      objects().erase(it);
    }
  }
  if (l4_is_valid_cap(obj)) delete_object(obj);
}

extern "C" int set_irq_state(l4_uint32_t irq, l4_uint32_t state, l4_uint32_t value) {
  static char const fn[] = "set_irq_state";
  if (state < 1 || state > 3) {
    IRQ_ERR(fn, "unsupported state %d\n", int(state));
    return 1;
  }
  l4_cap_idx_t cap;
  if (qv_sys_cap_get("irq_state", &cap) != 0) {
    IRQ_ERR(fn, "can not find cap [%s]\n", "irq_state");
    return 1;
  }
  l4_uint8_t msg[kIrqStateMessage] = {9, 0, l4_uint8_t(state)};
  // Both words go low byte first, whatever the CPU's byte order: irq 0x123 puts 0x23 in msg[3] and
  // 0x01 in msg[4].
  for (unsigned i = 0; i < 4; ++i) {
    msg[3 + i] = l4_uint8_t(irq >> (8 * i));
    msg[7 + i] = l4_uint8_t(value >> (8 * i));
  }
  int r = qv_sys_ipc_call(cap, msg, -1, kIrqStatePayload);
  if (r != 0) {
    IRQ_ERR(fn, "ipc communiction fail [error code %d]\n", r);
    return 2;
  }
  // The reply is read from the same buffer: bytes 2 to 5, low byte first, so 1, 0, 0, 0 gives 1.
  return int(l4_uint32_t(msg[2]) | l4_uint32_t(msg[3]) << 8 | l4_uint32_t(msg[4]) << 16 |
             l4_uint32_t(msg[5]) << 24);
}
