// The loader's request handlers, one for each client message the gate may
// have at the loader at once (its workers and its spare workers,
// gate_loader_calls.h), so a message on a spare worker finds a handler
// while hung TAs hold the others: each a thread serving a gate of its
// own, handed out by "tee_server_s" to whoever has a client request.
#pragma once

#include <gate_loader_calls.h>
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
  pthread_t thread{};
  // Invalid until the handler's thread has registered its gate.
  L4::Cap<L4::Kobject> gate = L4::Cap<L4::Kobject>::Invalid;
  // Set by the handler while it works, read by the thread that picks one.
  std::atomic<uint32_t> busy{0};
  // When (steady milliseconds, never 0) the gate was last handed out for a
  // request that has not begun; 0 once it began. Until then the handler is
  // not handed out again, so two requests picked together get a handler
  // each and neither waits behind the other.
  std::atomic<uint64_t> handed_out_ms{0};
  // Posted by the thread once its gate is registered (or could not be);
  // a semaphore, since the creating thread is the one that waits.
  sem_t started;

  // The handler's own marks, from the start of a request until its answer.
  void request_begins() {
    busy.store(1, std::memory_order_release);
    handed_out_ms.store(0, std::memory_order_release);
  }
  void request_ends() { busy.store(0, std::memory_order_release); }
};

// A handler handed out whose request has not begun after this long is
// taken as not called (the gate could not use it) and handed out again.
constexpr uint64_t kHandedOutForMs = 1000;

// Up to attempts tries, each taking the first idle slot in creation order
// that is not handed out already (a handler whose gate could not be
// registered is never taken), with one wait after each try that finds
// none; the invalid capability when none became idle. now gives steady
// milliseconds (empty: the steady clock).
L4::Cap<L4::Kobject> pick_idle_handler(std::vector<std::unique_ptr<handler_slot>> const &slots,
                                       unsigned attempts, std::function<void()> const &wait,
                                       std::function<uint64_t()> const &now = nullptr);

class Zta_service_manager {
 public:
  enum : unsigned { kHandlers = GATE_LOADER_CALLS, kPickAttempts = 1000, kPickWaitMs = 5 };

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
