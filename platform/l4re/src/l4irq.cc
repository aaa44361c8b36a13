// Interrupt threads: each attaches its interrupt object to itself and
// waits; an interrupt message runs the handler, a message from the releasing
// thread ends the loop.
#include <l4/irq/irq.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/err.h>
#include <l4/sys/irq.h>
#include <l4/sys/scheduler.h>
#include <pthread-l4.h>
#include <pthread.h>

#include <atomic>
#include <new>

struct l4irq_t {
  l4_cap_idx_t irqcap;
  void (*isr)(void *);
  void *data;
  int prio;
  unsigned mode;
  pthread_t thread;
  l4_cap_idx_t thread_cap;
  std::atomic<bool> stop{false};
  // Released from its own handler: the thread cleans up when it returns.
  bool released_by_handler = false;
  // Start-up handshake: 1 attached, -1 failed.
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
  int started = 0;
};

namespace {

constexpr l4_umword_t kIrqLabel = 0x1A0;  // any label other than 0: sends to the thread carry 0

void report_start(l4irq_t *h, int state) {
  pthread_mutex_lock(&h->mu);
  h->started = state;
  pthread_cond_signal(&h->cv);
  pthread_mutex_unlock(&h->mu);
}

void *irq_thread(void *arg) {
  auto *h = static_cast<l4irq_t *>(arg);
  h->thread_cap = pthread_getl4cap(pthread_self());
  if (l4_is_invalid_cap(h->thread_cap) || l4_error(l4_irq_attach(h->irqcap, kIrqLabel, h->thread_cap)) != 0) {
    report_start(h, -1);
    return nullptr;
  }
  l4_sched_param_t sp = l4_sched_param(unsigned(h->prio), 0);
  l4_scheduler_run_thread_u(L4RE_SCHEDULER_CAP, h->thread_cap, &sp, l4_utcb());
  report_start(h, 1);
  for (;;) {
    l4_umword_t label = 0;
    l4_msgtag_t t = l4_ipc_wait(l4_utcb(), &label, L4_IPC_NEVER);
    if (h->stop.load()) break;
    if (l4_msgtag_has_error(t) || label != kIrqLabel) continue;
    h->isr(h->data);
    // A handler that released its interrupt may have had the object deleted.
    if (h->stop.load()) break;
    l4_irq_unmask(h->irqcap);
  }
  if (h->released_by_handler) {
    l4re_util_cap_free_um(h->thread_cap);
    delete h;
  }
  return nullptr;
}

}  // namespace

extern "C" {

l4irq_t *l4irq_request_cap(l4_cap_idx_t irqcap, void (*isr)(void *), void *data, int prio, unsigned mode) {
  if (l4_is_invalid_cap(irqcap) || !isr) return nullptr;
  auto *h = new (std::nothrow) l4irq_t;
  if (!h) return nullptr;
  h->irqcap = irqcap;
  h->isr = isr;
  h->data = data;
  h->prio = prio;
  h->mode = mode;
  h->thread_cap = L4_INVALID_CAP;
  if (pthread_create(&h->thread, nullptr, irq_thread, h) != 0) {
    delete h;
    return nullptr;
  }
  pthread_mutex_lock(&h->mu);
  while (h->started == 0) pthread_cond_wait(&h->cv, &h->mu);
  int state = h->started;
  pthread_mutex_unlock(&h->mu);
  if (state < 0) {
    pthread_join(h->thread, nullptr);
    delete h;
    return nullptr;
  }
  return h;
}

long l4irq_release(l4irq_t *irq) {
  if (!irq) return -L4_EINVAL;
  l4_irq_detach(irq->irqcap);
  if (pthread_equal(pthread_self(), irq->thread)) {
    // From the handler itself: the thread cannot wait for its own end. It
    // ends, and frees the handle, when the handler returns.
    irq->released_by_handler = true;
    irq->stop.store(true);
    pthread_detach(irq->thread);
    return 0;
  }
  irq->stop.store(true);
  // Wakes the thread: a message of its own queue, label 0.
  l4_ipc_send(irq->thread_cap, l4_utcb(), l4_msgtag(0, 0, 0, 0), L4_IPC_NEVER);
  pthread_join(irq->thread, nullptr);
  l4re_util_cap_free_um(irq->thread_cap);
  delete irq;
  return 0;
}

l4_cap_idx_t l4irq_thread_cap(l4irq_t const *irq) { return irq ? irq->thread_cap : L4_INVALID_CAP; }

}  // extern "C"
