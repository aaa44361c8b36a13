/*
 * Counts the messages each TA has in flight and decides when a busy one may go again. sent makes a
 * ticket that fixes the TA; either answered or dropped must hand it back once, or the count goes
 * wrong. A busy ticket then goes through wait, is asked about with capacity_freed and ends in
 * stop_waiting. An entry of tas_ is kept while something is in flight or in line.
 */
#include "ta_capacity.h"

#include <cstring>

namespace nw {

bool Ta_capacity::Key::operator<(Key const &o) const {
  if (kind != o.kind) return kind < o.kind;
  return std::memcmp(uuid, o.uuid, sizeof uuid) < 0;
}

Ta_capacity::Ticket Ta_capacity::sent(optee_msg_record const &h, uint8_t const *first_param) {
  Ticket t;
  t.cmd = h.cmd;
  t.session = h.session;
  t.answers_before = answers_;
  if (h.cmd == 0) {
    // The first meta parameter's values a and b are the UUID's octets.
    if (!first_param || h.num_params == 0) return t;
    t.key.kind = 1;
    std::memcpy(t.key.uuid, first_param + 8, sizeof t.key.uuid);
  } else if (h.cmd == 1 || h.cmd == 2) {
    auto s = sessions_.find(h.session);
    if (s != sessions_.end())
      t.key = s->second;
    else
      t.key.kind = 2;  // with every session not tied, as the gate counts them
  } else {
    return t;
  }
  // Makes the TA's entry if there is none. leave finds it by the ticket's own key, even if the
  // session was tied or untied since.
  ++tas_[t.key].in_flight;
  return t;
}

void Ta_capacity::forget_if_idle(std::map<Key, Ta>::iterator it) {
  if (it->second.in_flight == 0 && it->second.line.empty()) tas_.erase(it);
}

void Ta_capacity::leave(Ticket const &t) {
  if (t.key.kind == 0) return;
  auto it = tas_.find(t.key);
  if (it == tas_.end()) return;
  --it->second.in_flight;
  forget_if_idle(it);
}

void Ta_capacity::dropped(Ticket const &t) { leave(t); }

void Ta_capacity::answered(Ticket const &t, optee_msg_record const &result, bool busy) {
  if (!busy) {
    ++answers_;
    if (t.key.kind != 0) {
      auto it = tas_.find(t.key);
      if (it != tas_.end()) {
        // Set before leave, which may erase the entry. wait compares it: a ticket sent at answers_
        // 5, whose TA then gets answer 6, is let go at once.
        it->second.last_answer = answers_;
        // A place came free: the first in line goes.
        if (!it->second.line.empty()) {
          let_go_.insert(it->second.line.front());
          it->second.line.pop_front();
        }
      }
    }
  }
  leave(t);
  if (busy) return;
  if (t.cmd == 0 && t.key.kind == 1 && result.ret == 0 && result.session != 0) {
    auto s = sessions_.find(result.session);
    if (s != sessions_.end())
      s->second = t.key;
    else if (sessions_.size() < kSessionsKept)
      sessions_.emplace(result.session, t.key);
  } else if (t.cmd == 2) {
    sessions_.erase(t.session);
  }
}

void Ta_capacity::wait(Ticket &t) {
  t.waiter = ++waiters_;
  if (t.key.kind == 0) return;
  auto it = tas_.find(t.key);
  if (it == tas_.end()) return;  // nothing of its TA in flight
  if (it->second.last_answer > t.answers_before)
    let_go_.insert(t.waiter);
  else
    it->second.line.push_back(t.waiter);
}

bool Ta_capacity::capacity_freed(Ticket const &t) const {
  if (let_go_.count(t.waiter)) return true;
  if (t.key.kind != 0) {
    auto it = tas_.find(t.key);
    if (it != tas_.end() && it->second.in_flight > 0) return false;
  }
  // Reached with no TA or an idle one, whose own calls can bring no answer to let it go.
  return answers_ > t.answers_before;
}

void Ta_capacity::stop_waiting(Ticket const &t) {
  let_go_.erase(t.waiter);
  if (t.key.kind == 0) return;
  auto it = tas_.find(t.key);
  if (it == tas_.end()) return;
  auto &line = it->second.line;
  for (auto w = line.begin(); w != line.end(); ++w) {
    if (*w == t.waiter) {
      line.erase(w);
      break;
    }
  }
  // The entry may have been kept by this waiter alone.
  forget_if_idle(it);
}

}  // namespace nw
