#include "held_waits.h"

#include <algorithm>

namespace tzsem {

bool Held_waits::hold(uint32_t id, int32_t count, Task_id by, uint64_t hold_ms, uint64_t now_ms) {
  L4Re::Host::Held_reply r = L4Re::Host::Held_reply::take();
  if (!r) return false;
  waits_.push_back(Wait{std::move(r), id, count, by, now_ms + std::min(hold_ms, kMaxHoldMs)});
  return true;
}

void Held_waits::retry(Sem_table &table, uint64_t now_ms, std::function<void(Task_id)> const &took) {
  std::deque<Wait> keep;
  for (Wait &w : waits_) {
    int32_t r = table.try_wait(w.id, w.count, w.by, now_ms);
    if (r == kTaken) {
      l4_umword_t a[] = {l4_umword_t(0)};
      // A caller that gave up meanwhile still holds the units: they go
      // back with its end, as any holder's.
      w.reply.send(a, 1);
      took(w.by);
      continue;
    }
    if (r == kBusy && now_ms < w.until_ms) {
      keep.push_back(std::move(w));
      continue;
    }
    l4_umword_t a[] = {l4_umword_t(r == kBusy ? kAskAgain : r)};
    w.reply.send(a, 1);
  }
  waits_.swap(keep);
}

}  // namespace tzsem
