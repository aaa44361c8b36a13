// The dispatcher: wakes on the notification interrupt, runs the inline
// answers of queue 3 at once and hands the requests of queue 1 to the
// worker pool; a request that has a busy answer (a client message) gets it
// at once instead of waiting while every worker is occupied, or while its
// TA has its share of them (ta_calls.h). While every worker is occupied,
// a client message whose TA has none in flight goes to a spare worker
// (gate_loader_calls.h) instead, so TAs that hang hold up only their own
// messages. Replies and the gate's own requests go into queue 2 followed
// by a notify call.
#pragma once

#include <l4/sys/types.h>
#include <nq_protocol.h>
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "nq_queue.h"
#include "worker_pool.h"

namespace gate {

using Nq_handler = void (*)(nq_entry *entry);
// What a queue-1 entry with a busy answer may have now: a worker, only a
// spare worker (every worker is occupied), or none.
enum class Room { kWorker, kSpare, kNone };
// A queue-1 command's busy answer, asked before the entry goes to a
// worker: room says what it may have, workers how many workers there are
// (spares not counted). True when it answered the entry (its echo then
// goes back at once), false to hand the entry to a worker, or with
// Room::kSpare to a spare one, which it may take only for a TA that has
// nothing in flight.
using Nq_busy_answer = bool (*)(nq_entry *entry, Room room, unsigned workers);

class Dispatcher {
 public:
  // The one dispatcher, made (and its thread started) on first use.
  static Dispatcher &get();

  // Appends to table 1 (queue 1, with or without a reply, and with the
  // answer it gets while every worker is occupied) or table 2.
  void register_request(uint64_t command, bool reply, Nq_handler h, Nq_busy_answer busy = nullptr);
  void register_inline(uint64_t command, Nq_handler h);

  // Start-up step 10: the three parts of the mapped area, the pool of
  // workers and the pool of spare workers, each started once. -1 when a
  // thread could not be started (the queues are then never taken).
  int set_queues(uint8_t *area, uint64_t size, unsigned workers, unsigned spares);
  bool queues_ready() const { return ready_queues_.load(); }

  // Posts into queue 2 and notifies the normal world. -1 when the queues
  // do not exist yet or queue 2's header is not sound (the entry is not
  // written).
  int post(nq_entry const &e);

  // The interrupt handler: wakes the dispatcher thread.
  static void irq_notify(void *);

 private:
  Dispatcher() = default;
  struct Entry {
    uint64_t command;
    bool reply;
    Nq_handler handler;
    Nq_busy_answer busy;
  };
  static void *run(void *self);
  void wake_up();
  // A queue-1 entry: to a worker, or answered busy when none is free.
  void take_request(nq_entry const &e);
  void job_run(nq_entry e, bool spare);
  Entry find(std::vector<Entry> const &table, uint64_t command);

  std::mutex tables_mu_;
  std::vector<Entry> table1_, table2_;
  Nq_queue queues_[NQ_QUEUE_COUNT];
  Worker_pool pool_;
  // The spare workers: threads of their own, started with the others, so
  // a spare taken and given back again and again costs no thread.
  Worker_pool spare_pool_;
  unsigned workers_ = 0;
  unsigned spares_ = 0;
  // Queue-1 entries handed to the pool whose handler has not returned yet.
  std::atomic<unsigned> in_flight_{0};
  // Entries handed to the spare pool whose handler has not returned yet.
  std::atomic<unsigned> spares_in_flight_{0};
  // The busy answers of a stall with every worker occupied have been
  // logged (once, until a request finds a worker again).
  std::atomic<bool> busy_told_{false};
  std::mutex reply_mu_;
  std::atomic<bool> ready_queues_{false};
  std::atomic<bool> ready_{false};
  l4_cap_idx_t thread_cap_ = L4_INVALID_CAP;
};

}  // namespace gate
