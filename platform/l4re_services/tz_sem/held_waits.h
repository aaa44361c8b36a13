// Waits for the service's own lock ("TZ_vfs") kept open: a caller whose
// turn has not come stays blocked in its call, so its wait is seen as
// served (<l4/host/call_partner.h>) instead of polled. A held wait is
// answered once the units are taken for it, or "busy, ask again" after at
// most its hold, whereupon the caller asks again at once (which also keeps
// its place in the queue). Held waits are tried again after every call the
// service serves and on every tick of its clock.
#pragma once

#include <l4/host/held_reply.h>
#include <tz_sem_protocol.h>

#include <deque>
#include <functional>

#include "sem_table.h"

namespace tzsem {

class Held_waits {
 public:
  // The longest a wait is held before its caller asks again.
  static constexpr uint64_t kMaxHoldMs = 250;
  // The answer word of a held wait given back without the units: the
  // caller asks again at once.
  static constexpr int32_t kAskAgain = TZ_SEM_WAIT_ASK_AGAIN;

  // Keeps the wait being served (try_wait answered kBusy, and the table
  // lets it be held: Sem_table::may_hold) for up to hold_ms; false when it
  // serves none.
  bool hold(uint32_t id, int32_t count, Task_id by, uint64_t hold_ms, uint64_t now_ms);
  // Tries every held wait again in the order they came; took(task) for
  // each whose units were taken. (A wait held before another thread of its
  // task took the lock is given back at its time like any: asked again,
  // the table has it answered at once.)
  void retry(Sem_table &table, uint64_t now_ms, std::function<void(Task_id)> const &took);

 private:
  struct Wait {
    L4Re::Host::Held_reply reply;
    uint32_t id;
    int32_t count;
    Task_id by;
    uint64_t until_ms;
  };
  std::deque<Wait> waits_;
};

}  // namespace tzsem
