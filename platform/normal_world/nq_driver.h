// The normal-world TEE driver's side of the gate's queue area: it writes
// the headers, posts requests into queue 1 and answers into queue 3 (each
// followed by the gate's interrupt), and reads queue 2 as the monitor's
// notify arrives: echoes of its requests are matched by handle and wake
// their requester alone; the gate's clock requests (0x44) are answered there
// too, its file requests go to the agent's thread, which carries them out
// in turn and answers each exactly once, so a file request never holds
// back the echoes of other clients' messages or the clock.
#pragma once

#include <l4/sys/types.h>
#include <nq_protocol.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "file_agent.h"
#include "file_hold_setting.h"
#include "nw_state.h"

namespace nw {

class Nq_driver {
 public:
  Nq_driver(State *s, File_agent *agent, l4_cap_idx_t icu, unsigned irq)
      : s_(s), agent_(agent), icu_(icu), irq_(irq), hold_(File_hold::from_setting()) {}

  // Takes the mapped area and writes the three headers (capacity, write
  // index 0). capacity 0 means as many as fit.
  void set_up(uint8_t *area, uint64_t size, uint64_t capacity);
  bool is_set_up();

  // Posts a request into queue 1 and waits for its echo in queue 2 (at most
  // timeout_ms). False when none came in time. With inline_too, that entry
  // goes into queue 3 first and one interrupt raises both. The driver keeps
  // at most capacity - 2 requests outstanding (queue 2 must also hold the
  // gate's own two requests); a further requester waits for room first.
  bool request(nq_entry e, nq_entry *echo, long timeout_ms, nq_entry const *inline_too = nullptr);

  // The same in steps: posts once room came within timeout_ms and answers
  // the entry's handle (0: nothing posted); waits for that echo (a
  // negative timeout: without a bound), which ends the request; or gives
  // the request up: its place stays taken until its echo comes, for the
  // entry is still in the gate's queue and will be echoed.
  uint64_t post_request(nq_entry e, long timeout_ms, nq_entry const *inline_too = nullptr);
  bool wait_echo(uint64_t handle, long timeout_ms, nq_entry *echo = nullptr);
  void give_up(uint64_t handle);

  // Echoes that came back so far; waits until more than seen have (false
  // after timeout_ms).
  uint64_t echoes_seen();
  bool wait_echoes_past(uint64_t seen, long timeout_ms);
  // Posts an inline message into queue 3.
  void post_inline(nq_entry const &e);

  // For tests of a hostile normal world: overwrites a header, or writes
  // all of them again from the driver's own state; then raises the
  // interrupt.
  void set_header(unsigned queue, uint64_t capacity, uint64_t write_index);
  void restore_headers();

  // The monitor told of a notify: queue 2 has news, read at once by the
  // caller (the thread that takes the monitor's events), or once the
  // queues are set up.
  void notify();
  // The agent thread's loop: the gate's file requests handed on from queue 2.
  [[noreturn]] void serve_agent_requests();

  // The TEE is up: command 0x42 came back.
  void set_ready();
  bool wait_ready(long timeout_ms);

 private:
  struct Queue {
    uint8_t *base = nullptr;
    uint64_t capacity = 0;
    uint64_t index = 0;  // the driver's write index (1, 3) or read index (2)
    nq_queue_header *header() const { return reinterpret_cast<nq_queue_header *>(base); }
    nq_entry *entry(uint64_t i) const {
      return reinterpret_cast<nq_entry *>(base + NQ_HEADER_SIZE + i * NQ_ENTRY_SIZE);
    }
  };
  void write(Queue &q, nq_entry const &e);  // without the interrupt
  void post(Queue &q, nq_entry const &e);
  static nq_entry answer_to(nq_entry const &request);
  // Reads queue 2 (mu_ held by l, released on return): wakes the
  // requesters whose echoes came, answers the clock, hands file requests
  // on.
  void take_replies(std::unique_lock<std::mutex> &l);
  void serve_file_request(nq_entry const &e);
  void answer_clock(nq_entry const &e);

  State *s_;
  File_agent *agent_;
  l4_cap_idx_t icu_;
  unsigned irq_;
  File_hold hold_;  // the agent thread's
  // A posted request waiting for its echo; woken alone when it comes. One
  // given up keeps its place until then.
  struct Waiter {
    std::condition_variable cv;
    bool echoed = false;
    bool given_up = false;
    nq_entry echo{};
  };

  std::mutex mu_;  // everything below
  std::condition_variable room_cv_;   // requesters waiting for room
  std::condition_variable state_cv_;  // set up, ready, echo count
  std::condition_variable agent_cv_;  // the agent thread: requests handed on
  Queue q_[NQ_QUEUE_COUNT];
  bool set_up_ = false;
  bool news_ = false;  // news before the queues were set up
  bool ready_ = false;
  uint64_t next_handle_ = 0x4E57000000000001ULL;
  uint64_t echo_count_ = 0;                  // echoes that came back
  std::map<uint64_t, std::unique_ptr<Waiter>> waiting_;  // posted requests by handle
  std::deque<nq_entry> agent_requests_;      // the gate's file requests, not yet carried out
  std::mutex post_mu_;                       // producers of queues 1 and 3
};

}  // namespace nw
