#include "late_check.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "loader_settings.h"
#include "ta_liveness.h"
#include "zta_call_bounds.h"

namespace ZtaLoader {
namespace {

// How often a check looks whether the target has left the entry point it
// was found in: a check ends as soon as the target is free.
constexpr uint64_t kLookMs = 100;

struct Report {
  ZtaMgmt::Instance_ref reporter;
  uint64_t call_began_ms;
};

struct Check {
  ZtaMgmt::qVzta const *target;
  std::vector<Report> reports;
};

std::mutex checks_lock;
// The checks running now, one per target.
std::vector<Check> &checking() {
  static auto *c = new std::vector<Check>;  // for the life of the program
  return *c;
}

// When the call of a report made now began: the TA-to-TA bound ago.
uint64_t call_began(uint64_t now) {
  uint64_t b = ZtaMgmt::ta_call_bound_ms();
  return now > b ? now - b : 0;
}

// Whether target is stuck in the entry point it runs now: still in the
// same one once the call bound, counted from its take, and its grace have
// passed. No answer at the end is no sign of life.
bool stuck(ZtaMgmt::qVzta &target) {
  uint32_t call = call_timeout_ms();
  if (call == 0) return false;
  Ta_entry first;
  bool told = ask_entry(target, &first);
  if (told && first.running_ms == 0) return false;
  uint64_t now = steady_now_ms();
  // No word: the entry point counts as just begun.
  uint64_t due = now - (told ? std::min<uint64_t>(first.running_ms, now) : 0) + call + grace_ms(target);
  for (;;) {
    if (target.was_ended()) return false;
    now = steady_now_ms();
    Ta_entry e;
    bool answered = ask_entry(target, &e);
    if (answered && (e.running_ms == 0 || (told && e.take != first.take))) return false;
    if (now >= due) return !answered || !told || e.take == first.take || e.running_ms >= call;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(kLookMs, due - now)));
  }
}

}  // namespace

bool check_late(ZtaMgmt::Instance_ref target, ZtaMgmt::Instance_ref reporter) {
  ZtaMgmt::qVzta const *t = target.get();
  Report report{std::move(reporter), call_began(steady_now_ms())};
  {
    std::lock_guard<std::mutex> hold(checks_lock);
    std::vector<Check> &c = checking();
    auto running = std::find_if(c.begin(), c.end(), [t](Check const &k) { return k.target == t; });
    if (running != c.end()) {
      // One report per reporter and check: a TA that reports again and
      // again is kept once, and credited once.
      auto same = [&](Report const &r) { return r.reporter.get() == report.reporter.get(); };
      if (std::none_of(running->reports.begin(), running->reports.end(), same))
        running->reports.push_back(std::move(report));
      return false;
    }
    c.push_back(Check{t, {}});
    c.back().reports.push_back(std::move(report));
  }
  std::thread([target]() mutable {
    bool end = !target->was_ended() && stuck(*target.get());
    if (end) target->end();
    std::vector<Report> reports;
    {
      std::lock_guard<std::mutex> hold(checks_lock);
      std::vector<Check> &c = checking();
      auto it = std::find_if(c.begin(), c.end(), [&](Check const &k) { return k.target == target.get(); });
      reports = std::move(it->reports);
      c.erase(it);
    }
    // The callers' time on a TA found stuck is that TA's.
    uint64_t now = steady_now_ms();
    for (Report &r : reports) {
      if (end && r.reporter) r.reporter->credit(now > r.call_began_ms ? now - r.call_began_ms : 0);
      r.reporter.reset();
    }
    target.reset();
  }).detach();
  return true;
}

}  // namespace ZtaLoader
