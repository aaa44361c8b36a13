// The driver's one interrupt: binding and freeing it, the handler thread's
// call of the driver's handler, and the wait for a handled interrupt.
// Completions are counted, so one that arrives while nobody waits is taken
// by the next wait rather than lost, and the handler thread never blocks on
// a main thread that is not waiting.
#include <l4/irq/irq.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "drv_priv.h"

namespace {

constexpr char kFile[] = "drv_fwk.c";
#define FWK_ERR(fn, fmt, ...) DREL_ERR_AT(kFile, fn, fmt, ##__VA_ARGS__)

constexpr l4_uint32_t kDefaultTimeoutMs = 500;
constexpr l4_uint32_t kFreedValue = 255;
constexpr unsigned kReceiveTimeout = 0x03;  // the kernel's IPC error code

struct Irq_record {
  drel_irq_handler_t handler = nullptr;
  l4_uint32_t irq = 0;
  l4_uint32_t timeout_ms = 0;
  l4irq_t *handle = nullptr;
};
Irq_record irq_rec;

std::mutex done_mu;
std::condition_variable done_cv;
unsigned long done_count = 0;

void drel_irq_handler(void *data) {
  drel_irq_handler_t h = irq_rec.handler;
  if (!h) {
    FWK_ERR("drel_irq_handler", "no irq_handler registered \n");
    return;
  }
  int r = h(irq_rec.irq, data);
  // A handler that freed the interrupt completes nothing a wait could take.
  if (!irq_rec.handle) return;
  if (r != 0) {
    FWK_ERR("drel_irq_handler", "irq handler returns %d\n", r);
    return;
  }
  {
    std::lock_guard<std::mutex> g(done_mu);
    ++done_count;
  }
  done_cv.notify_one();
}

int drel_event_wait(l4_uint32_t timeout_ms) {
  if (l4_is_invalid_cap(l4irq_thread_cap(irq_rec.handle))) {
    FWK_ERR("drel_event_wait", "Invalid cap\n");
    return -3;
  }
  std::unique_lock<std::mutex> g(done_mu);
  if (!done_cv.wait_for(g, std::chrono::milliseconds(timeout_ms), [] { return done_count > 0; })) {
    FWK_ERR("drel_event_wait", "IPC error %02x\n", kReceiveTimeout);
    return -2;
  }
  --done_count;
  return 0;
}

}  // namespace

extern "C" int drel_request_irq(l4_uint32_t irq, drel_irq_handler_t handler, l4_uint32_t value,
                                l4_uint32_t timeout_ms, void *data) {
  irq_rec.timeout_ms = timeout_ms;
  if (irq_rec.handle) {
    FWK_ERR("drel_request_irq", "IRQ has already been requested\n");
    return 0;
  }
  // Stored before the handler thread starts, so it always finds them.
  irq_rec.handler = handler;
  irq_rec.irq = irq;
  l4irq_t *h = request_irq(irq, drel_irq_handler, data, 0);
  if (!h) {
    FWK_ERR("drel_request_irq", "failed to request irq\n");
    return -1;
  }
  irq_rec.handle = h;
  set_irq_state(irq, 1, value);
  return 0;
}

extern "C" int drel_free_irq(l4_uint32_t irq) {
  if (!irq_rec.handle) return 0;
  release_irq(irq_rec.handle, irq);
  int r = set_irq_state(irq, 2, kFreedValue);
  irq_rec.handle = nullptr;
  // Completions of this binding are not for the next one.
  std::lock_guard<std::mutex> g(done_mu);
  done_count = 0;
  return r;
}

extern "C" int drel_wait_for_irq_complete(void) {
  int r;
  if (!irq_rec.handle) {
    r = -3;
  } else {
    if (irq_rec.timeout_ms == 0) irq_rec.timeout_ms = kDefaultTimeoutMs;
    r = drel_event_wait(irq_rec.timeout_ms);
  }
  if (r != 0) FWK_ERR("drel_wait_for_irq_complete", "failed(%d) to wait irq complete\n", r);
  return r;
}
