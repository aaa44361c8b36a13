// The driver's give-up time as the starter sets it: a value past its
// bounds, or not a plain number, is refused with a message instead of
// being replaced by the default.
#include "give_up_setting.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

TEST(GiveUpSetting, ValuesInRangeAreTakenAndOthersRefusedWithAMessage) {
  struct Case {
    char const *text;  // null: not set
    long ms;           // 0: refused
  } const cases[] = {
      {nullptr, 60000},   {"1", 1},       {"3600000", 3600000}, {"0", 0},       {"3600001", 0},
      {"99999999999999999999", 0}, {"", 0}, {"10s", 0},  {" 10", 0},     {"-5", 0}, {"+5", 0},
      {"0x10", 0},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(not set)");
    if (c.text)
      ASSERT_EQ(setenv("NW_GIVE_UP_MS", c.text, 1), 0);
    else
      ASSERT_EQ(unsetenv("NW_GIVE_UP_MS"), 0);
    std::string why;
    EXPECT_EQ(give_up_ms_setting(&why), c.ms);
    if (c.ms == 0)
      EXPECT_NE(why.find("NW_GIVE_UP_MS must be a number of milliseconds from 1 to 3600000"), std::string::npos)
          << why;
    else
      EXPECT_EQ(why, "");
  }
}

}  // namespace
