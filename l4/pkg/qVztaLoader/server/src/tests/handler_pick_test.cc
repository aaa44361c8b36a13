// Choosing a request handler for operation 3: first idle in creation order,
// a bounded number of attempts with a wait between them.
#include <gtest/gtest.h>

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

}  // namespace
