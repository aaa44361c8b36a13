// Choosing a request handler for operation 3: first idle in creation order,
// a bounded number of attempts with a wait between them; a handler handed
// out is not handed out again before its request begins.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "zta_service_manager.h"

namespace {

using Slots = std::vector<std::unique_ptr<handler_slot>>;

Slots make_slots(unsigned n) {
  Slots s;
  for (unsigned i = 0; i < n; ++i) {
    s.push_back(std::make_unique<handler_slot>());
    s.back()->gate = L4::Cap<L4::Kobject>((20 + i) << L4_CAP_SHIFT);
    s.back()->busy = 1;
  }
  return s;
}

TEST(HandlerPick, FourBusyHandlersAreRetriedAThousandTimesThenRefused) {
  Slots slots = make_slots(4);
  unsigned waits = 0;
  auto cap = pick_idle_handler(slots, Zta_service_manager::kPickAttempts, [&] { ++waits; });
  EXPECT_FALSE(cap.is_valid());
  EXPECT_EQ(waits, 1000u);
}

TEST(HandlerPick, TakesTheFirstIdleHandlerOnceOneIsFree) {
  Slots slots = make_slots(4);
  unsigned waits = 0;
  auto cap = pick_idle_handler(slots, Zta_service_manager::kPickAttempts, [&] {
    if (++waits == 3) {
      slots[3]->busy = 0;
      slots[2]->busy = 0;
    }
  });
  EXPECT_EQ(cap.cap(), slots[2]->gate.cap()) << "first idle in creation order";
  EXPECT_EQ(waits, 3u);
}

TEST(HandlerPick, AHandlerWithoutGateIsNeverTaken) {
  Slots slots = make_slots(2);
  slots[0]->gate = L4::Cap<L4::Kobject>::Invalid;
  slots[0]->busy = 0;
  slots[1]->busy = 0;
  unsigned waits = 0;
  auto cap = pick_idle_handler(slots, 10, [&] { ++waits; });
  EXPECT_EQ(cap.cap(), slots[1]->gate.cap());
  EXPECT_EQ(waits, 0u);
}

// Two requests picked before either reached its handler (the gate worker
// calls the handler only after operation 3 answered) get a handler each;
// once a request began and ended its handler is the first idle again.
TEST(HandlerPick, AHandlerHandedOutIsNotHandedOutAgainBeforeItsRequestBegins) {
  Slots slots = make_slots(2);
  for (auto &s : slots) s->busy = 0;
  uint64_t clock = 5000;
  auto now = [&] { return clock; };
  unsigned waits = 0;
  auto wait = [&] { ++waits; };
  EXPECT_EQ(pick_idle_handler(slots, 3, wait, now).cap(), slots[0]->gate.cap());
  EXPECT_EQ(pick_idle_handler(slots, 3, wait, now).cap(), slots[1]->gate.cap()) << "not the one handed out";
  EXPECT_EQ(waits, 0u);
  EXPECT_FALSE(pick_idle_handler(slots, 3, wait, now).is_valid()) << "both handed out";
  EXPECT_EQ(waits, 3u);
  slots[0]->request_begins();
  EXPECT_FALSE(pick_idle_handler(slots, 3, wait, now).is_valid()) << "one busy, one handed out";
  slots[0]->request_ends();
  EXPECT_EQ(pick_idle_handler(slots, 3, wait, now).cap(), slots[0]->gate.cap());
}

// A handler handed out whose request never began (the gate could not
// call it) is handed out again once kHandedOutForMs has passed, not before.
TEST(HandlerPick, AHandlerHandedOutButNeverCalledIsHandedOutAgainAfterTheBound) {
  Slots slots = make_slots(1);
  slots[0]->busy = 0;
  uint64_t clock = 1;
  auto now = [&] { return clock; };
  auto no_wait = [] {};
  ASSERT_TRUE(pick_idle_handler(slots, 1, no_wait, now).is_valid());
  clock += kHandedOutForMs - 1;
  EXPECT_FALSE(pick_idle_handler(slots, 1, no_wait, now).is_valid());
  clock += 1;
  EXPECT_EQ(pick_idle_handler(slots, 1, no_wait, now).cap(), slots[0]->gate.cap());
  EXPECT_FALSE(pick_idle_handler(slots, 1, no_wait, now).is_valid()) << "handed out anew";
}

// Two gate workers that find one idle handler at the same moment: both
// have read its marks before either marks it, and only one gets it. The
// clock both read just before marking is where they meet.
TEST(HandlerPick, TwoPickersThatFindOneIdleHandlerTogetherGetItOnce) {
  Slots slots = make_slots(1);
  slots[0]->busy = 0;
  std::mutex m;
  std::condition_variable both;
  int arrived = 0;
  auto now = [&]() -> uint64_t {
    std::unique_lock<std::mutex> l(m);
    ++arrived;
    both.notify_all();
    // Far above any scheduling delay: only a picker that never reads the
    // clock keeps the other waiting this long.
    both.wait_for(l, std::chrono::seconds(20), [&] { return arrived >= 2; });
    return 7000;
  };
  auto no_wait = [] {};
  L4::Cap<L4::Kobject> got[2];
  std::thread a([&] { got[0] = pick_idle_handler(slots, 1, no_wait, now); });
  std::thread b([&] { got[1] = pick_idle_handler(slots, 1, no_wait, now); });
  a.join();
  b.join();
  EXPECT_EQ(arrived, 2) << "both pickers read the handler's marks";
  EXPECT_EQ(int(got[0].is_valid()) + int(got[1].is_valid()), 1) << "one handler, one request";
}

}  // namespace
