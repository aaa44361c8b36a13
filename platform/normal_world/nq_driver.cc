/*
 * Runs the normal world's end of three shared-memory rings, each a header followed by fixed-size
 * entries. A request gets a handle and a Waiter in waiting_, is written to the request ring and
 * announced by an interrupt; notify() later leads to take_replies(), which matches echoes to
 * Waiters and sorts out the gate's own requests. mu_ guards the bookkeeping and post_mu_ the
 * producing side, and the two are not held together. Posting works only after set_up(); news that
 * arrives earlier is remembered and read there.
 */
#include "nq_driver.h"

#include <l4/sys/icu.h>

#include <chrono>
#include <vector>

namespace nw {

// The area is cut into three equal parts, one ring each. A capacity of 0, or one larger than a
// part can hold, becomes the number that fits. If news_ was set, take_replies() releases the lock,
// so nothing guarded may be touched after that call.
void Nq_driver::set_up(uint8_t *area, uint64_t size, uint64_t capacity) {
  std::unique_lock<std::mutex> l(mu_);
  uint64_t part = size / 3;
  uint64_t fits = nq_max_entries(part);
  if (capacity == 0 || capacity > fits) capacity = fits;
  for (unsigned i = 0; i < NQ_QUEUE_COUNT; ++i) {
    Queue &q = q_[i];
    q.base = area + i * part;
    q.capacity = capacity;
    q.index = 0;
    nq_queue_header h{};
    h.capacity = capacity;
    h.write_index = 0;
    *q.header() = h;
  }
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  set_up_ = true;
  state_cv_.notify_all();
  if (news_) {
    news_ = false;
    take_replies(l);
  }
}

bool Nq_driver::is_set_up() {
  std::lock_guard<std::mutex> l(mu_);
  return set_up_;
}

// The entry is stored before the write index is released, so a reader that sees the new index also
// sees the whole entry. The index wraps: with capacity 4 it goes from 3 to 0.
void Nq_driver::write(Queue &q, nq_entry const &e) {
  std::lock_guard<std::mutex> l(post_mu_);
  *q.entry(q.index) = e;
  q.index = (q.index + 1) % q.capacity;
  __atomic_store_n(&q.header()->write_index, q.index, __ATOMIC_RELEASE);
}

void Nq_driver::post(Queue &q, nq_entry const &e) {
  write(q, e);
  l4_icu_raise(icu_, irq_);
}

// The timeout applies to each step, first for room and then for the echo, so a call can last about
// twice timeout_ms.
bool Nq_driver::request(nq_entry e, nq_entry *echo, long timeout_ms, nq_entry const *inline_too) {
  uint64_t handle = post_request(e, timeout_ms, inline_too);
  if (!handle) return false;
  if (wait_echo(handle, timeout_ms, echo)) return true;
  give_up(handle);
  return false;
}

uint64_t Nq_driver::post_request(nq_entry e, long timeout_ms, nq_entry const *inline_too) {
  std::unique_lock<std::mutex> l(mu_);
  if (!set_up_) return 0;
  // With capacity 8 six requests may be outstanding; with 3 or fewer, one.
  uint64_t room = q_[NQ_QUEUE_REPLY].capacity > 3 ? q_[NQ_QUEUE_REPLY].capacity - 2 : 1;
  if (!room_cv_.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] { return waiting_.size() < room; }))
    return 0;
  e.handle = next_handle_++;
  // The Waiter is entered before the entry is posted, or a quick echo would find no match and be
  // dropped. mu_ is released before write() takes post_mu_.
  waiting_[e.handle] = std::make_unique<Waiter>();
  l.unlock();
  if (inline_too) write(q_[NQ_QUEUE_INLINE], *inline_too);
  post(q_[NQ_QUEUE_REQUEST], e);
  return e.handle;
}

// On a timeout the Waiter stays in the map, so the caller must wait again or call give_up();
// otherwise its place stays taken. Success erases it, and a second wait on the same handle returns
// false.
bool Nq_driver::wait_echo(uint64_t handle, long timeout_ms, nq_entry *echo) {
  std::unique_lock<std::mutex> l(mu_);
  auto it = waiting_.find(handle);
  if (it == waiting_.end()) return false;
  Waiter &w = *it->second;
  auto echoed = [&] { return w.echoed; };
  if (timeout_ms < 0)
    w.cv.wait(l, echoed);
  else if (!w.cv.wait_for(l, std::chrono::milliseconds(timeout_ms), echoed))
    return false;
  if (echo) *echo = w.echo;
  waiting_.erase(handle);
  room_cv_.notify_one();
  return true;
}

void Nq_driver::give_up(uint64_t handle) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = waiting_.find(handle);
  if (it == waiting_.end()) return;
  // The echo may have come between the caller's timeout and this lock. No further echo would then
  // free the place, so it is freed here.
  if (it->second->echoed) {
    waiting_.erase(it);
    room_cv_.notify_one();
  } else {
    it->second->given_up = true;
  }
}

uint64_t Nq_driver::echoes_seen() {
  std::lock_guard<std::mutex> l(mu_);
  return echo_count_;
}

// Take seen from echoes_seen() beforehand: an echo between the two calls then already satisfies
// the wait. Echoes of requests given up are not counted.
bool Nq_driver::wait_echoes_past(uint64_t seen, long timeout_ms) {
  std::unique_lock<std::mutex> l(mu_);
  return state_cv_.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] { return echo_count_ > seen; });
}

void Nq_driver::post_inline(nq_entry const &e) { post(q_[NQ_QUEUE_INLINE], e); }

void Nq_driver::set_header(unsigned queue, uint64_t capacity, uint64_t write_index) {
  {
    std::lock_guard<std::mutex> l(post_mu_);
    nq_queue_header *h = q_[queue].header();
    // Only the shared header changes; the driver's own capacity and index stay as they were, which
    // is what restore_headers() relies on.
    __atomic_store_n(&h->capacity, capacity, __ATOMIC_RELEASE);
    __atomic_store_n(&h->write_index, write_index, __ATOMIC_RELEASE);
  }
  l4_icu_raise(icu_, irq_);
}

void Nq_driver::restore_headers() {
  // Queue 2's write index is the gate's: with every reply read, it is
  // where the driver's read index stands.
  uint64_t replies_read;
  {
    std::lock_guard<std::mutex> l(mu_);
    replies_read = q_[NQ_QUEUE_REPLY].index;
  }
  {
    std::lock_guard<std::mutex> l(post_mu_);
    for (unsigned i = 0; i < NQ_QUEUE_COUNT; ++i) {
      nq_queue_header *h = q_[i].header();
      __atomic_store_n(&h->capacity, q_[i].capacity, __ATOMIC_RELEASE);
      __atomic_store_n(&h->write_index, i == NQ_QUEUE_REPLY ? replies_read : q_[i].index, __ATOMIC_RELEASE);
    }
  }
  l4_icu_raise(icu_, irq_);
}

void Nq_driver::set_ready() {
  std::lock_guard<std::mutex> l(mu_);
  ready_ = true;
  state_cv_.notify_all();
}

bool Nq_driver::wait_ready(long timeout_ms) {
  std::unique_lock<std::mutex> l(mu_);
  return state_cv_.wait_for(l, std::chrono::milliseconds(timeout_ms), [this] { return ready_; });
}

nq_entry Nq_driver::answer_to(nq_entry const &request) {
  nq_entry answer{};
  answer.command = NQ_REE_ANSWER;
  answer.sub_command = request.sub_command;
  answer.handle = request.handle;
  return answer;
}

// The forced choice is taken once per request, after any hold before it, and the answer is posted
// last, so the gate hears nothing until serving, forcing and holding are done.
void Nq_driver::serve_file_request(nq_entry const &e) {
  uint32_t command = agent_->command();
  File_hold::When held = hold_.at(command, agent_->open_path());
  if (held == File_hold::BEFORE) File_hold::hold(command, held);
  State::Forced forced = s_->take_forced(command);
  if (forced.carried_out) agent_->serve();
  if (forced.answered) agent_->force_result(forced.result);
  s_->vfs_requests++;
  if (held == File_hold::AFTER) File_hold::hold(command, held);
  post_inline(answer_to(e));
}

void Nq_driver::answer_clock(nq_entry const &e) {
  Time_answer a = s_->clock_answer(int64_t(e.arg1));
  nq_entry answer = answer_to(e);
  answer.arg2 = a.seconds;
  answer.arg3 = a.micros;
  post_inline(answer);
}

void Nq_driver::notify() {
  std::unique_lock<std::mutex> l(mu_);
  if (!set_up_) {
    // News before the queues exist: read once they do.
    news_ = true;
    return;
  }
  take_replies(l);
}

void Nq_driver::take_replies(std::unique_lock<std::mutex> &l) {
  Queue &q = q_[NQ_QUEUE_REPLY];
  bool echoed = false;
  std::vector<nq_entry> clock_requests;
  // One call reads at most capacity entries, so a writer that keeps adding cannot hold this thread
  // here. An index out of range ends the reading, since the read index could never catch up with
  // it.
  for (uint64_t n = 0; n < q.capacity; ++n) {
    uint64_t widx = __atomic_load_n(&q.header()->write_index, __ATOMIC_ACQUIRE);
    if (widx >= q.capacity || widx == q.index) break;
    nq_entry e = *q.entry(q.index);
    q.index = (q.index + 1) % q.capacity;
    // Handles are looked up first: an entry that matches a Waiter is an echo, whatever its command
    // says.
    auto w = waiting_.find(e.handle);
    if (w != waiting_.end()) {
      if (w->second->given_up) {
        // Out of the gate's queue at last: its place is free.
        waiting_.erase(w);
        room_cv_.notify_one();
      } else if (!w->second->echoed) {
        w->second->echo = e;
        w->second->echoed = true;
        w->second->cv.notify_one();
        ++echo_count_;
        echoed = true;
      }
      continue;
    }
    if (e.command != NQ_REE_ANSWER) continue;
    // The clock is read here, so a file request the normal world is slow
    // with never holds it back. The gate's file service waits for each
    // answer before it asks again: at most one is ever handed on.
    if (e.sub_command == NQ_REE_ANSWER_TIME) {
      clock_requests.push_back(e);
    } else if (e.sub_command == NQ_REE_ANSWER_VFS) {
      agent_requests_.push_back(e);
      agent_cv_.notify_one();
    }  // anything else the normal world does not know: no answer
  }
  if (echoed) state_cv_.notify_all();
  // Clock answers are posted only after mu_ is released, because posting takes post_mu_ and the
  // clock takes the state's lock.
  l.unlock();
  for (auto const &e : clock_requests) answer_clock(e);
}

void Nq_driver::serve_agent_requests() {
  for (;;) {
    nq_entry e;
    {
      std::unique_lock<std::mutex> l(mu_);
      agent_cv_.wait(l, [this] { return !agent_requests_.empty(); });
      e = agent_requests_.front();
      agent_requests_.pop_front();
    }
    // Served without mu_, so a slow file request does not stop take_replies() from waking others.
    serve_file_request(e);
  }
}

}  // namespace nw
