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
  int c = std::memcmp(uuid, o.uuid, sizeof uuid);
  if (c != 0) return c < 0;
  return session < o.session;
}

bool Ta_calls::admit(uint64_t pa, unsigned bound) {
  Record_target t;
  if (!client_records().target(pa, &t)) return true;  // the loader refuses it at once
  Key k{};
  if (t.cmd == OPTEE_MSG_CMD_OPEN_SESSION) {
    if (!t.has_uuid) return true;  // refused by the loader as well
    k.kind = 1;
    std::memcpy(k.uuid, t.uuid, sizeof k.uuid);
  } else {
    k.kind = 2;
    k.session = t.session;
  }
  std::lock_guard<std::mutex> l(mu_);
  if (k.kind == 2) {
    auto s = sessions_.find(t.session);
    if (s != sessions_.end()) k = s->second;
  }
  Count &c = in_flight_[k];
  if (c.n >= bound) {
    if (!c.told) {
      c.told = true;
      GATE_LOG(4, "a TA has %u client messages in flight: its further messages are answered busy until one returns\n",
               c.n);
    }
    return false;
  }
  ++c.n;
  taken_.emplace(pa, Taken{k, t.cmd, t.session});
  return true;
}

void Ta_calls::done(uint64_t pa) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = taken_.find(pa);
  if (it == taken_.end()) return;
  Taken t = it->second;
  taken_.erase(it);
  auto c = in_flight_.find(t.key);
  if (c != in_flight_.end() && --c->second.n == 0) in_flight_.erase(c);
  if (t.cmd == OPTEE_MSG_CMD_OPEN_SESSION) {
    uint32_t ret = 0, session = 0;
    if (!client_records().outcome(pa, &ret, &session) || ret != 0 || session == 0) return;
    auto s = sessions_.find(session);
    if (s != sessions_.end())
      s->second = t.key;
    else if (sessions_.size() < kSessionsKept)
      sessions_.emplace(session, t.key);
  } else if (t.cmd == OPTEE_MSG_CMD_CLOSE_SESSION) {
    sessions_.erase(t.session);
  }
}

}  // namespace gate
