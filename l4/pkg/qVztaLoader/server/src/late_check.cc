#include "late_check.h"

#include <l4/sys/ipc.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "loader_settings.h"
#include "ta_bridges.h"
#include "zta_call_bounds.h"
#include "zta_ta_service.h"

namespace ZtaLoader {
namespace {

// An operation no control object knows: a main thread that is free
// answers it at once (-38).
constexpr uint32_t kNoOperation = 0xFFFFFFFF;

std::mutex checks_lock;
// The TAs whose check runs now.
std::vector<ZtaMgmt::qVzta const *> &checking() {
  static auto *c = new std::vector<ZtaMgmt::qVzta const *>;  // for the life of the program
  return *c;
}

// How long the entry point ta runs has run, as its service thread says
// (0 when it does not answer within the close bound): a TA can only
// delay its own end by what it says here.
uint32_t entry_running_ms(ZtaMgmt::qVzta const &ta) {
  l4_utcb_t *u = l4_utcb();
  l4_utcb_mr_u(u)->mr[0] = kTaServiceOpEntryRunning;
  l4_msgtag_t t = l4_ipc_call(ta.service_gate(), u, l4_msgtag(0, 1, 0, 0), receive_within(close_timeout_ms()));
  if (t.has_error() || t.label() != 0 || t.words() < 1) return 0;
  return uint32_t(l4_utcb_mr_u(u)->mr[0]);
}

}  // namespace

uint32_t grace_ms(ZtaMgmt::qVzta const &ta) {
  uint32_t ms = close_timeout_ms();
  if (ZtaMgmt::bridges_from(&ta) > 0) ms += ZtaMgmt::ta_call_bound_ms();
  return ms;
}

bool takes_request_within(ZtaMgmt::qVzta const &ta, uint32_t ms) {
  l4_utcb_t *u = l4_utcb();
  l4_utcb_mr_u(u)->mr[0] = kNoOperation;
  l4_msgtag_t t = l4_ipc_call(ta.control_gate().cap(), u, l4_msgtag(0, 1, 0, 0), receive_within(ms));
  return !t.has_error();
}

bool check_late(ZtaMgmt::Instance_ref target) {
  ZtaMgmt::qVzta const *t = target.get();
  {
    std::lock_guard<std::mutex> hold(checks_lock);
    std::vector<ZtaMgmt::qVzta const *> &c = checking();
    if (std::find(c.begin(), c.end(), t) != c.end()) return false;
    c.push_back(t);
  }
  std::thread([target]() mutable {
    // A report may come at any time, while the target runs a command of
    // anyone's: the command gets the whole call bound, so no caller gets a
    // TA ended for a command the loader itself would wait out.
    uint32_t call = call_timeout_ms(), ran = entry_running_ms(*target.get());
    uint32_t ms = grace_ms(*target.get()) + (ran < call ? call - ran : 0);
    if (!target->was_ended() && !takes_request_within(*target.get(), ms)) target->end();
    {
      std::lock_guard<std::mutex> hold(checks_lock);
      std::vector<ZtaMgmt::qVzta const *> &c = checking();
      c.erase(std::find(c.begin(), c.end(), target.get()));
    }
    target.reset();
  }).detach();
  return true;
}

}  // namespace ZtaLoader
