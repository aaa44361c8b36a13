// The loader's four request handlers: each a thread serving a gate of its
// own, handed out by "tee_server_s" to whoever has a client request.
#pragma once

#include <l4/sys/capability>
#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "session_layer.h"
#include "shm_pool.h"

struct handler_slot {
  enum : uint32_t { kIdle = 0, kWorking = 1, kPicked = 2 };
  // A handler picked but not yet called is free again after this long: a
  // gate worker that never calls it does not hold it for ever.
  enum : long { kPickedForMs = 1000 };

  pthread_t thread{};
  // Invalid until the handler's thread has registered its gate.
  L4::Cap<L4::Kobject> gate = L4::Cap<L4::Kobject>::Invalid;
  // kPicked from the moment its gate is handed out, kWorking while the
  // handler serves a request, kIdle after its answer: a handler handed out
  // is not handed out again before its request has been served, so a
  // request never waits in a handler's queue behind another while some
  // other handler is idle.
  std::atomic<uint32_t> busy{kIdle};
  // When it was last picked (steady clock, ms); written by the picker.
  std::atomic<long> picked_at_ms{0};
  // Posted by the thread once its gate is registered (or could not be);
  // a semaphore, since the creating thread is the one that waits.
  sem_t started;
};

// Up to attempts tries, each taking the first idle slot in creation order
// (a handler whose gate could not be registered is never taken) and
// marking it picked, with one wait after each try that finds all busy; the
// invalid capability when none became idle. A slot picked kPickedForMs or
// more before now_ms() whose handler has not started counts as idle.
L4::Cap<L4::Kobject> pick_idle_handler(std::vector<std::unique_ptr<handler_slot>> const &slots,
                                       unsigned attempts, std::function<void()> const &wait,
                                       std::function<long()> const &now_ms);

// The steady clock in milliseconds, the loader's clock for picks.
long handler_clock_ms();

class Zta_service_manager {
 public:
  enum : unsigned { kHandlers = 4, kPickAttempts = 1000, kPickWaitMs = 5 };

  explicit Zta_service_manager(shm_pool const &pool);

  // Starts n handler threads, each registered before this returns. 0, or a
  // negative code when a thread cannot be created.
  int start_handlers(unsigned n);

  // Operation 3 of "tee_server_s": the gate of an idle handler.
  L4::Cap<L4::Kobject> get_cap() const;

  // Test seam: what to do between attempts (default: sleep 5 ms).
  void set_pick_wait(std::function<void()> wait) { wait_ = std::move(wait); }

  // The client context of every request, set before any handler's gate is
  // handed out.
  void set_context(client_context *ctx) { ctx_ = ctx; }

  shm_pool const &pool() const { return pool_; }
  client_context *context() const { return ctx_; }

 private:
  static void *run(void *arg);

  shm_pool const &pool_;
  client_context *ctx_ = nullptr;
  std::vector<std::unique_ptr<handler_slot>> slots_;
  std::function<void()> wait_;
};
