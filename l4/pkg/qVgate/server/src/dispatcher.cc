#include "dispatcher.h"

#include <l4/sys/ipc.h>
#include <pthread-l4.h>
#include <smc_ids.h>

#include <sched.h>

#include <cstdlib>

#include "gate_log.h"
#include "smc_call.h"

namespace gate {

Dispatcher &Dispatcher::get() {
  static Dispatcher *d = [] {
    auto *p = new Dispatcher();
    // The creator waits until the thread runs and has set its ready flag.
    pthread_t t;
    if (pthread_create(&t, nullptr, run, p) != 0) {
      GATE_ERR("creating server thread\n");
      std::abort();
    }
    while (!p->ready_.load()) sched_yield();
    return p;
  }();
  return *d;
}

void Dispatcher::register_request(uint64_t command, bool reply, Nq_handler h, Nq_busy_answer busy) {
  std::lock_guard<std::mutex> l(tables_mu_);
  table1_.push_back(Entry{command, reply, h, busy});
}

void Dispatcher::register_inline(uint64_t command, Nq_handler h) {
  std::lock_guard<std::mutex> l(tables_mu_);
  table2_.push_back(Entry{command, false, h, nullptr});
}

int Dispatcher::set_queues(uint8_t *area, uint64_t size, unsigned workers, unsigned spares) {
  uint32_t part = uint32_t(size / 3);
  queues_[NQ_QUEUE_REQUEST].init("queue 1", area, part);
  queues_[NQ_QUEUE_REPLY].init("queue 2", area + part, part);
  queues_[NQ_QUEUE_INLINE].init("queue 3", area + 2 * uint64_t(part), part);
  workers_ = workers;
  spares_ = spares;
  if (pool_.start(workers) < 0 || spare_pool_.start(spares) < 0) return -1;
  ready_queues_.store(true);
  return 0;
}

Dispatcher::Entry Dispatcher::find(std::vector<Entry> const &table, uint64_t command) {
  std::lock_guard<std::mutex> l(tables_mu_);
  for (auto const &e : table)
    if (e.command == command) return e;
  // Not found: echoed unchanged.
  return Entry{command, true, nullptr, nullptr};
}

int Dispatcher::post(nq_entry const &e) {
  if (!ready_queues_.load()) {
    GATE_ERR("queue 2 does not exist yet: command 0x%llx not posted\n", (unsigned long long)e.command);
    return -1;
  }
  std::lock_guard<std::mutex> reply(reply_mu_);
  {
    Nq_queue &q = queues_[NQ_QUEUE_REPLY];
    std::lock_guard<std::mutex> l(q.mu);
    uint64_t cap = 0, widx = 0;
    if (!q.read_header(&cap, &widx)) return -1;
    *q.entry(q.index) = e;
    q.index = uint32_t((q.index + 1) % cap);
    q.store_write_index(q.index);
  }
  smc_call(SMC_NQ_NOTIFY, 0, 0);
  return 0;
}

void Dispatcher::take_request(nq_entry const &e) {
  Entry t = find(table1_, e.command);
  if (t.busy) {
    nq_entry copy = e;
    // Only this thread takes workers and spares: what it sees free stays
    // free until it hands the entry on.
    Room room = in_flight_.load() < workers_            ? Room::kWorker
                : spares_in_flight_.load() < spares_ ? Room::kSpare
                                                      : Room::kNone;
    if (t.busy(&copy, room, workers_)) {
      // Once per stall, which lasts until every worker is free again: a
      // busy normal world may ask again many times, and under steady
      // overload a worker frees and is taken again many times a second.
      // (A TA refused a spare worker for its message in flight is told
      // by its count, ta_calls.h.)
      if (room == Room::kNone && !busy_told_.exchange(true))
        GATE_LOG(4, "all %u workers and %u spare workers busy: client messages are answered busy until one is free\n",
                 workers_, spares_);
      post(copy);
      return;
    }
    if (room == Room::kSpare) {
      // Fewer spare entries in flight than spare threads: one is free, or
      // only posts the echo of its last entry before it takes this one.
      spares_in_flight_.fetch_add(1);
      spare_pool_.push([this, e] { job_run(e, true); });
      return;
    }
  }
  in_flight_.fetch_add(1);
  pool_.push([this, e] { job_run(e, false); });
}

void Dispatcher::job_run(nq_entry e, bool spare) {
  Entry t = find(table1_, e.command);
  if (t.handler) t.handler(&e);
  // The worker counts as free before its echo goes out: a request the
  // normal world sends once it has the echo finds it free.
  if (spare)
    spares_in_flight_.fetch_sub(1);
  else if (in_flight_.fetch_sub(1) == 1)
    busy_told_.store(false);
  if (t.reply) post(e);
}

void Dispatcher::irq_notify(void *) {
  Dispatcher &d = get();
  if (!d.ready_.load()) return;
  d.wake_up();
}

void Dispatcher::wake_up() {
  l4_ipc_send(thread_cap_, l4_utcb(), l4_msgtag(0, 0, 0, 0), L4_IPC_NEVER);
}

void *Dispatcher::run(void *self) {
  auto *d = static_cast<Dispatcher *>(self);
  d->thread_cap_ = pthread_getl4cap(pthread_self());
  d->ready_.store(true);
  for (;;) {
    l4_umword_t label = 0;
    l4_msgtag_t t = l4_ipc_wait(l4_utcb(), &label, L4_IPC_NEVER);
    if (t.has_error()) continue;
    if (!d->ready_queues_.load()) {
      GATE_ERR("ERROR: (dispatch) running environment is not ready\n");
      continue;
    }
    auto drain_inline = [d] {
      nq_drain(d->queues_[NQ_QUEUE_INLINE], [d](nq_entry const &e) {
        GATE_LOG(1, "queue 3: command 0x%llx/0x%llx\n", (unsigned long long)e.command,
                 (unsigned long long)e.sub_command);
        Nq_handler h = d->find(d->table2_, e.command).handler;
        nq_entry copy = e;
        if (h) h(&copy);
      });
    };
    drain_inline();
    // The normal world writes a request's inline entries before the request
    // itself. A request that arrives while this wake-up still drains queue 1
    // was seen after them, so queue 3 is drained again before each request
    // is taken: no request passes the inline entries written before it.
    nq_drain(d->queues_[NQ_QUEUE_REQUEST], [d, &drain_inline](nq_entry const &e) {
      drain_inline();
      GATE_LOG(1, "queue 1: command 0x%llx/0x%llx\n", (unsigned long long)e.command,
               (unsigned long long)e.sub_command);
      d->take_request(e);
    });
  }
  return nullptr;
}

}  // namespace gate
