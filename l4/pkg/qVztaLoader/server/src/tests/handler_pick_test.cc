// Choosing a request handler for operation 3: first idle in creation order,
// a bounded number of attempts with a wait between them; a handler handed
// out stays taken until its request has been served.
#include <gtest/gtest.h>

#include "zta_service_manager.h"

namespace {

using Slots = std::vector<std::unique_ptr<handler_slot>>;

Slots make_slots(unsigned n, uint32_t state = handler_slot::kWorking) {
  Slots s;
  for (unsigned i = 0; i < n; ++i) {
    s.push_back(std::make_unique<handler_slot>());
    s.back()->gate = L4::Cap<L4::Kobject>((20 + i) << L4_CAP_SHIFT);
    s.back()->busy = state;
  }
  return s;
}

// A clock the test moves by hand.
struct Clock {
  long now = 100000;
  std::function<long()> fn() {
    return [this] { return now; };
  }
};

TEST(HandlerPick, FourBusyHandlersAreRetriedAThousandTimesThenRefused) {
  Slots slots = make_slots(4);
  Clock clock;
  unsigned waits = 0;
  auto cap = pick_idle_handler(slots, Zta_service_manager::kPickAttempts, [&] { ++waits; }, clock.fn());
  EXPECT_FALSE(cap.is_valid());
  EXPECT_EQ(waits, 1000u);
}

TEST(HandlerPick, TakesTheFirstIdleHandlerOnceOneIsFree) {
  Slots slots = make_slots(4);
  Clock clock;
  unsigned waits = 0;
  auto cap = pick_idle_handler(
      slots, Zta_service_manager::kPickAttempts,
      [&] {
        if (++waits == 3) {
          slots[3]->busy = handler_slot::kIdle;
          slots[2]->busy = handler_slot::kIdle;
        }
      },
      clock.fn());
  EXPECT_EQ(cap.cap(), slots[2]->gate.cap()) << "first idle in creation order";
  EXPECT_EQ(waits, 3u);
}

TEST(HandlerPick, AHandlerWithoutGateIsNeverTaken) {
  Slots slots = make_slots(2, handler_slot::kIdle);
  slots[0]->gate = L4::Cap<L4::Kobject>::Invalid;
  Clock clock;
  unsigned waits = 0;
  auto cap = pick_idle_handler(slots, 10, [&] { ++waits; }, clock.fn());
  EXPECT_EQ(cap.cap(), slots[1]->gate.cap());
  EXPECT_EQ(waits, 0u);
}

// Gate workers ask one after another; none of them has called its handler
// yet. Each gets a handler of its own while one is idle, so no request
// queues behind another's at one handler.
TEST(HandlerPick, AHandlerHandedOutIsNotHandedOutAgainBeforeItsRequest) {
  Slots slots = make_slots(4, handler_slot::kIdle);
  Clock clock;
  unsigned waits = 0;
  std::vector<l4_cap_idx_t> given;
  for (int i = 0; i < 4; ++i) given.push_back(pick_idle_handler(slots, 3, [&] { ++waits; }, clock.fn()).cap());
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(given[i], slots[i]->gate.cap()) << "worker " << i;
  EXPECT_EQ(waits, 0u);
  // All four handed out: a fifth worker waits, and gets none while no
  // handler has served its request.
  EXPECT_FALSE(pick_idle_handler(slots, 3, [&] { ++waits; }, clock.fn()).is_valid());
  EXPECT_EQ(waits, 3u);
}

// What a handler does with its flag: working from its request's start,
// idle after its answer, and only then handed out again.
TEST(HandlerPick, AHandlerIsHandedOutAgainOnlyAfterItsAnswer) {
  Slots slots = make_slots(2, handler_slot::kIdle);
  Clock clock;
  auto wait = [] {};
  EXPECT_EQ(pick_idle_handler(slots, 1, wait, clock.fn()).cap(), slots[0]->gate.cap());
  EXPECT_EQ(pick_idle_handler(slots, 1, wait, clock.fn()).cap(), slots[1]->gate.cap());
  slots[0]->busy = handler_slot::kWorking;  // its request started
  clock.now += 10 * handler_slot::kPickedForMs;
  EXPECT_EQ(pick_idle_handler(slots, 1, wait, clock.fn()).cap(), slots[1]->gate.cap())
      << "a handler at work is never taken; one handed out and never called is, after the bound";
  EXPECT_FALSE(pick_idle_handler(slots, 1, wait, clock.fn()).is_valid());
  slots[0]->busy = handler_slot::kIdle;  // answered
  EXPECT_EQ(pick_idle_handler(slots, 1, wait, clock.fn()).cap(), slots[0]->gate.cap());
}

// A gate worker that got a handler and never called it holds it no longer
// than the bound.
TEST(HandlerPick, AHandlerNeverCalledIsFreeAgainAfterTheBound) {
  Slots slots = make_slots(1, handler_slot::kIdle);
  Clock clock;
  unsigned waits = 0;
  auto wait = [&] {
    ++waits;
    clock.now += 100;
  };
  EXPECT_TRUE(pick_idle_handler(slots, 1, wait, clock.fn()).is_valid());
  auto cap = pick_idle_handler(slots, 100, wait, clock.fn());
  EXPECT_EQ(cap.cap(), slots[0]->gate.cap());
  EXPECT_EQ(long(waits) * 100, long(handler_slot::kPickedForMs));
}

}  // namespace
