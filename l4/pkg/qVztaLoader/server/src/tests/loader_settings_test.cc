// The loader's bounds as its environment sets them: one rule for what
// counts as a number, and the start's floor.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "loader_settings.h"

namespace {

// Each row puts the same text in both variables, so the two bounds are checked against one parsing
// rule. Rejected text falls back to the defaults, 30000 for the call and 1000 for the close, and
// is never clamped: 3600001 gives 30000, not 3600000.
TEST(LoaderSettings, OnlyPlainDigitsInRangeSetABound) {
  struct {
    char const *what;
    char const *value;  // null: unset
    uint32_t call, close;
  } const cases[] = {
      {"unset", nullptr, 30000, 1000},
      {"empty", "", 30000, 1000},
      {"plain", "2000", 2000, 2000},
      {"a space before", " 2000", 30000, 1000},
      {"a space after", "2000 ", 30000, 1000},
      {"a plus sign", "+2000", 30000, 1000},
      {"a minus sign", "-1", 30000, 1000},
      {"a tab before", "\t2000", 30000, 1000},
      {"hex", "0x10", 30000, 1000},
      {"zero: the call waits for ever, the close keeps its default", "0", 0, 1000},
      {"the largest", "3600000", 3600000, 3600000},
      {"one past the largest", "3600001", 30000, 1000},
      {"far past 32 bits", "99999999999999999999", 30000, 1000},
      {"leading zeros", "000500", 500, 500},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.value) {
      setenv("QVZTA_CALL_TIMEOUT_MS", c.value, 1);
      setenv("QVZTA_CLOSE_TIMEOUT_MS", c.value, 1);
    } else {
      // Unset differs from the empty string, which has its own row.
      unsetenv("QVZTA_CALL_TIMEOUT_MS");
      unsetenv("QVZTA_CLOSE_TIMEOUT_MS");
    }
    EXPECT_EQ(ZtaLoader::call_timeout_ms(), c.call);
    EXPECT_EQ(ZtaLoader::close_timeout_ms(), c.close);
  }
  // The environment belongs to the whole process, so later tests would inherit the last row.
  unsetenv("QVZTA_CALL_TIMEOUT_MS");
  unsetenv("QVZTA_CLOSE_TIMEOUT_MS");
}

// The start bound is derived from the call setting: 4999 is raised to the floor, while 5000 and
// 20000 pass unchanged. Zero must not be raised, since that would turn no bound into a short one.
TEST(LoaderSettings, AStartGetsAtLeastTheFloor) {
  struct {
    char const *value;
    uint32_t start;
  } const cases[] = {
      {"1", ZtaLoader::kStartFloorMs},
      {"4999", ZtaLoader::kStartFloorMs},
      {"5000", 5000},
      {"20000", 20000},
      {"0", 0},  // no bound stays no bound
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.value);
    setenv("QVZTA_CALL_TIMEOUT_MS", c.value, 1);
    EXPECT_EQ(ZtaLoader::start_timeout_ms(), c.start);
  }
  unsetenv("QVZTA_CALL_TIMEOUT_MS");
}

}  // namespace
