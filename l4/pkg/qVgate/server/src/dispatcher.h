// The dispatcher: wakes on the notification interrupt, runs the inline
// answers of queue 3 at once and hands the requests of queue 1 to the
// worker pool; replies and the gate's own requests go into queue 2 followed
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

class Dispatcher {
 public:
  // The one dispatcher, made (and its thread started) on first use.
  static Dispatcher &get();

  // Appends to table 1 (queue 1, with or without a reply) or table 2.
  void register_request(uint64_t command, bool reply, Nq_handler h);
  void register_inline(uint64_t command, Nq_handler h);

  // Start-up step 10: the three parts of the mapped area and the pool.
  int set_queues(uint8_t *area, uint64_t size, unsigned workers);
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
  };
  static void *run(void *self);
  void wake_up();
  void job_run(nq_entry e);
  Nq_handler find(std::vector<Entry> const &table, uint64_t command, bool *reply);

  std::mutex tables_mu_;
  std::vector<Entry> table1_, table2_;
  Nq_queue queues_[NQ_QUEUE_COUNT];
  Worker_pool pool_;
  std::mutex reply_mu_;
  std::atomic<bool> ready_queues_{false};
  std::atomic<bool> ready_{false};
  l4_cap_idx_t thread_cap_ = L4_INVALID_CAP;
};

}  // namespace gate
