/*
 * Limits the client messages each TA has under way. The dispatcher's busy check calls admit before
 * a worker runs the message, and done undoes the count once the handler returns, using what admit
 * stored under the record address. One mutex guards the counts, the session ties and the opens and
 * closes in flight.
 */
#include "ta_calls.h"

#include <optee_msg.h>

#include <cstring>

#include "client_records.h"
#include "gate_log.h"

namespace gate {

Ta_calls &ta_calls() {
  static Ta_calls t;
  return t;
}

bool Ta_calls::Key::operator<(Key const &o) const {
  if (kind != o.kind) return kind < o.kind;
  return std::memcmp(uuid, o.uuid, sizeof uuid) < 0;
}

Ta_calls::Verdict Ta_calls::admit(uint64_t pa, unsigned bound, bool only_idle) {
  Record_target t;
  if (!client_records().target(pa, &t)) return kAdmitted;  // the loader refuses it at once
  // Zeroed so that all keys of kind 2 compare equal and share one count.
  Key k{};
  bool open = t.cmd == OPTEE_MSG_CMD_OPEN_SESSION;
  if (open) {
    if (!t.has_uuid) return kAdmitted;  // refused by the loader as well
    k.kind = 1;
    std::memcpy(k.uuid, t.uuid, sizeof k.uuid);
  } else {
    k.kind = 2;  // until found tied
  }
  std::lock_guard<std::mutex> l(mu_);
  bool tied = false;
  if (!open) {
    auto s = sessions_.find(t.session);
    tied = s != sessions_.end();
    if (tied) k = s->second;
  }
  Count &c = in_flight_[k];
  // A close that fails this test is not refused outright but falls through to the ordinary bound.
  if (tied && t.cmd == OPTEE_MSG_CMD_CLOSE_SESSION && closing_.count(t.session) == 0 &&
      (!only_idle || spare_closes_ < kSpareCloses)) {
    ++c.n;
    closing_.insert(t.session);
    if (only_idle) ++spare_closes_;
    taken_.emplace(pa, Taken{k, t.cmd, t.session, only_idle});
    return kAdmitted;
  }
  // With a bound of 4 the fifth message is refused; with only_idle the second already is.
  if (c.n >= (only_idle ? 1u : bound)) {
    if (!c.told) {
      c.told = true;
      GATE_LOG(4, "a TA has %u client messages in flight: its further messages are answered busy until one returns\n",
               c.n);
    }
    return kBusy;
  }
  // Pending opens hold places too: 250 ties and 6 opens fill the 256.
  if (open && sessions_.size() + opens_ >= kSessionsKept) {
    // The lookup above may have just created this entry, and with nothing counted no done would
    // remove it.
    if (c.n == 0) in_flight_.erase(k);
    if (!full_told_) {
      full_told_ = true;
      GATE_ERR("%u sessions are open: opens are refused until one is closed\n", unsigned(kSessionsKept));
    }
    return kNoRoom;
  }
  ++c.n;
  if (open) ++opens_;
  taken_.emplace(pa, Taken{k, t.cmd, t.session, false});
  return kAdmitted;
}

void Ta_calls::done(uint64_t pa) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = taken_.find(pa);
  // Messages admitted without being counted have nothing to undo.
  if (it == taken_.end()) return;
  Taken t = it->second;
  taken_.erase(it);
  // The key stored at admission is used because the session's tie may have changed since.
  auto c = in_flight_.find(t.key);
  if (c != in_flight_.end() && --c->second.n == 0) in_flight_.erase(c);
  if (t.cmd == OPTEE_MSG_CMD_OPEN_SESSION) {
    // The reserved place becomes a tie under the same lock, so admit cannot see it free in
    // between.
    --opens_;
    uint32_t ret = 0, session = 0;
    // The open's place was kept for it: a session it opened is always tied.
    if (client_records().outcome(pa, &ret, &session) && ret == 0 && session != 0) sessions_[session] = t.key;
  } else if (t.cmd == OPTEE_MSG_CMD_CLOSE_SESSION) {
    sessions_.erase(t.session);
    closing_.erase(t.session);
    if (t.spare_close) --spare_closes_;
  }
  if (sessions_.size() + opens_ < kSessionsKept) full_told_ = false;
}

}  // namespace gate
