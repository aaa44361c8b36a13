/*
 * Runs a set of request handler threads and picks an idle one for each caller. A started thread
 * registers its own gate, stores it in its slot and posts the slot's semaphore; only then does the
 * starter add the slot to the list that picking scans. Picker and handler then share just the
 * slot's two atomics, busy and the hand-out mark. The list itself has no lock, so starting has to
 * be finished before other threads pick.
 */
#include "zta_service_manager.h"

#include <l4/re/env>
#include <l4/re/util/object_registry>
#include <pthread-l4.h>
#include <time.h>

#include <chrono>

#include "loader_log.h"
#include "zta_handler.h"

namespace {

struct Thread_start {
  Zta_service_manager const *mgr;
  handler_slot *slot;
};

// ms has to stay below 1000, as nanosleep refuses a nanosecond part of a full second and the loop
// would then never end. An interrupted sleep goes on with the time left in ts.
void sleep_ms(unsigned ms) {
  struct timespec ts = {0, long(ms) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}


uint64_t steady_ms() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

// Hands s out when it is idle and not handed out already. The mark is read
// before the busy flag: a request that began set the flag before clearing
// the mark. Another picker may have read the same mark meanwhile: only the
// one whose exchange finds it unchanged takes the handler.
bool hand_out(handler_slot &s, std::function<uint64_t()> const &now) {
  if (!s.gate.is_valid()) return false;
  uint64_t out = s.handed_out_ms.load(std::memory_order_acquire);
  // Marked at 5000, a handler is passed over until 5999 and can be taken again from 6000.
  if (out != 0 && now() - out < kHandedOutForMs) return false;
  if (s.busy.load(std::memory_order_acquire) != 0) return false;
  uint64_t t = now();
  // A clock value of 0 is stored as 1, since 0 means not handed out.
  return s.handed_out_ms.compare_exchange_strong(out, t ? t : 1, std::memory_order_acq_rel);
}

}  // namespace

L4::Cap<L4::Kobject> pick_idle_handler(std::vector<std::unique_ptr<handler_slot>> const &slots,
                                       unsigned attempts, std::function<void()> const &wait,
                                       std::function<uint64_t()> const &now) {
  std::function<uint64_t()> clock = now ? now : std::function<uint64_t()>(steady_ms);
  // With the manager's 1000 attempts and 5 ms waits, a caller is held for about 5 seconds before
  // it gets the invalid capability.
  for (unsigned i = 0; i < attempts; ++i) {
    for (auto const &s : slots)
      if (hand_out(*s, clock)) return s->gate;
    qv_pf_log_msg(ZTA_LOG_WARN, "retry to get service cap.\n");
    wait();
  }
  ZTA_LOADER_ERR("failed to get service cap.\n");
  return L4::Cap<L4::Kobject>::Invalid;
}

Zta_service_manager::Zta_service_manager(shm_pool const &pool)
    : pool_(pool), wait_([] { sleep_ms(kPickWaitMs); }) {}

int Zta_service_manager::start_handlers(unsigned n) {
  for (unsigned i = 0; i < n; ++i) {
    auto slot = std::make_unique<handler_slot>();
    sem_init(&slot->started, 0, 0);
    // The new thread owns and frees start; it is deleted here only when no thread was created.
    Thread_start *start = new Thread_start{this, slot.get()};
    int r = pthread_create(&slot->thread, nullptr, run, start);
    if (r != 0) {
      delete start;
      sem_destroy(&slot->started);
      ZTA_LOADER_ERR("creating server thread\n");
      return -r;
    }
    while (sem_wait(&slot->started) != 0) {
    }
    sem_destroy(&slot->started);
    pthread_detach(slot->thread);
    // Moving the pointer leaves the slot at its address, so the thread's own pointer to it stays
    // valid. A slot whose gate failed to register is kept too, and the start still counts as a
    // success.
    slots_.push_back(std::move(slot));
  }
  return 0;
}

L4::Cap<L4::Kobject> Zta_service_manager::get_cap() const {
  return pick_idle_handler(slots_, kPickAttempts, wait_);
}

void *Zta_service_manager::run(void *arg) {
  std::unique_ptr<Thread_start> start(static_cast<Thread_start *>(arg));
  handler_slot *slot = start->slot;
  L4Re::Util::Object_registry registry(L4::Cap<L4::Thread>(pthread_getl4cap(pthread_self())),
                                       L4Re::Env::env()->factory());
  // The handler and the registry live on this thread's stack, so the gate can be served only while
  // this function runs.
  Zta_handler handler(*start->mgr, *slot);
  L4::Cap<L4::Kobject> gate = registry.register_obj(&handler);
  if (!gate.is_valid()) {
    ZTA_LOADER_ERR("failed to register ZTA service handler\n");
    sem_post(&slot->started);
    return nullptr;
  }
  // Stored before the post, so the starter sees the gate once its wait returns.
  slot->gate = gate;
  sem_post(&slot->started);
  L4::Server<> server(l4_utcb());
  server.loop(registry);
}
