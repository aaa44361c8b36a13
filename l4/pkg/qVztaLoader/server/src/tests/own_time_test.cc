// The idle own time a request not taken is judged on, look by look.
#include <gtest/gtest.h>

#include <vector>

#include "own_time.h"

namespace {

struct Look {
  uint64_t own_ms;
  bool idle;
  uint64_t idle_own_ms;  // expected after this look
};

struct Case {
  char const *name;
  std::vector<Look> looks;  // the request was sent at own time 0
};

TEST(IdleOwn, CountsOnlyIntervalsFoundIdleAtBothEnds) {
  Case const cases[] = {
      {"idle throughout", {{100, true, 100}, {300, true, 300}}},
      // The 800 ms between the two looks were mostly the other caller's
      // entry point: none of it is the request's.
      {"another's entry point, then idle", {{100, false, 0}, {900, true, 0}, {1000, true, 100}}},
      {"idle, an entry point, idle again",
       {{100, true, 100}, {500, false, 100}, {600, true, 100}, {700, true, 200}}},
      // A TA running other callers' entry points back to back, found
      // between two of them at every other look, never ran idle between
      // two looks.
      {"entry points back to back",
       {{190, false, 0}, {200, true, 0}, {390, false, 0}, {400, true, 0}, {590, false, 0}, {600, true, 0}}},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.name);
    ZtaLoader::Idle_own idle(0);
    for (Look const &l : c.looks) EXPECT_EQ(idle.look(l.own_ms, l.idle), l.idle_own_ms) << "at own " << l.own_ms;
  }
}

}  // namespace
