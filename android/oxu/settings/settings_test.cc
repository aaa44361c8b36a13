// The configuration file parser and the property rules of the settings.
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <android-base/file.h>
#include <cutils/properties.h>
#include <gtest/gtest.h>

#include "force_config.h"
#include "oxd_property.h"
#include "oxd_settings.h"

namespace {

// One row of the parser table: the input text, the customer-build flag and the fields expected in
// the resulting oxd_force_config. Rows are filled by position, so a field added or moved here
// shifts the meaning of all the rows. A force_mode of -1 is the value that stays when no mode line
// was accepted.
struct ParseCase {
  const char* what;
  const char* text;
  bool customer;
  int force_mode;
  int anr, ee, ne, je, force_core, white_list;
  int exp_dir_switch;
  std::vector<std::string> white;
};

TEST(ForceConfig, ParsesSwitchesModesAndWhiteList) {
  // Two rows tell a skipped line from one that stops the parser. Mode 5 is a number out of range,
  // so OX_ANR = y after it still gives anr 1; mode x is no number, so the same line after it is
  // never reached and anr stays 0. The last row has no final newline, and system_server is still
  // taken.
  const ParseCase cases[] = {
      {"empty file keeps the initial values", "", false, -1, 0, 0, 0, 0, 0, 0, 0, {}},
      {"switches on only for exactly y",
       "OX_ANR = yes\nOX_EE = y\nOX_NE = Y\nOX_JE = y\nOX_FORCE_CORE = n\n", false, -1, 0, 1, 0, 1,
       0, 0, 0, {}},
      {"blanks around = are optional", "OX_ANR=y\nOX_EE   =   y\n", false, -1, 1, 1, 0, 0, 0, 0,
       0, {}},
      {"force mode 2 accepted off customer builds", "OX_FORCE_MODE = 2\n", false, 2, 0, 0, 0, 0,
       0, 0, 0, {}},
      {"force mode 2 ignored on customer builds", "OX_FORCE_MODE = 2\n", true, -1, 0, 0, 0, 0, 0,
       0, 0, {}},
      {"force mode 4 accepted on customer builds", "OX_FORCE_MODE = 4\n", true, 4, 0, 0, 0, 0, 0,
       0, 0, {}},
      {"force mode 5 ignored", "OX_FORCE_MODE = 5\nOX_ANR = y\n", false, -1, 1, 0, 0, 0, 0, 0, 0,
       {}},
      {"non-number force mode ends the file", "OX_FORCE_MODE = x\nOX_ANR = y\n", false, -1, 0, 0,
       0, 0, 0, 0, 0, {}},
      {"folder switch is a number", "OX_EXP_DIR_SWITCH = 1\n", false, -1, 0, 0, 0, 0, 0, 0, 1, {}},
      {"a comment before the white list ends the reading",
       "OX_ANR = y\n# comment\nOX_EE = y\nOX_WHITE_LIST = y\n", false, -1, 1, 0, 0, 0, 0, 0, 0, {}},
      {"key without a value is another line", "OX_ANR =\nOX_EE = y\n", false, -1, 0, 0, 0, 0, 0,
       0, 0, {}},
      {"white list takes other lines, empty ones too, keys still apply",
       "OX_WHITE_LIST = y\ncom.a.b\n\nOX_NE = y\nsystem_server", false, -1, 0, 0, 1, 0, 0, 1, 0,
       {"com.a.b", "", "system_server"}},
  };
  for (const ParseCase& c : cases) {
    oxd_force_config config = ParseForceConfig(c.text, c.customer);
    EXPECT_EQ(config.force_mode, c.force_mode) << c.what;
    EXPECT_EQ(config.anr, c.anr) << c.what;
    EXPECT_EQ(config.ee, c.ee) << c.what;
    EXPECT_EQ(config.ne, c.ne) << c.what;
    EXPECT_EQ(config.je, c.je) << c.what;
    EXPECT_EQ(config.force_core, c.force_core) << c.what;
    EXPECT_EQ(config.white_list, c.white_list) << c.what;
    EXPECT_EQ(config.exp_dir_switch, c.exp_dir_switch) << c.what;
    std::vector<std::string> white;
    // Copies only the counted entries, so the one comparison below checks number, order and text
    // together, including the empty entry.
    for (int i = 0; i < config.white_list_count; ++i) white.push_back(config.white_list_entries[i]);
    EXPECT_EQ(white, c.white) << c.what;
  }
}

// Offers 25 lines, the 200-character one and proc1 to proc24, to a list that holds 20. The long
// line fills index 0 alone, cut to 63 characters, so proc19 sits at index 19; if its remainder
// spilled into further entries, the last check would find a smaller number there.
TEST(ForceConfig, WhiteListKeepsTwentyEntriesOfAtMost63Characters) {
  std::string text = "OX_WHITE_LIST = y\n" + std::string(200, 'p') + "\n";
  for (int i = 1; i < 25; ++i) text += "proc" + std::to_string(i) + "\n";
  oxd_force_config config = ParseForceConfig(text, false);
  // Must be an ASSERT: with a shorter list, the reads of entries 0 and 19 below would look at
  // slots the parser never filled.
  ASSERT_EQ(config.white_list_count, 20);
  EXPECT_EQ(std::string(config.white_list_entries[0]), std::string(63, 'p'));
  EXPECT_EQ(std::string(config.white_list_entries[19]), "proc19");
}

TEST(ForceConfig, FoldersFollowTheSwitch) {
  EXPECT_EQ(oxd_folders_for_switch(0).temp, "/data/oxu_exp/temp");
  EXPECT_EQ(oxd_folders_for_switch(1).db_history, "/data/log/qrnlog/oxu_exp/db_history");
  // A switch value other than 0 and 1, here 2, gives empty folder names instead of falling back to
  // a default.
  EXPECT_TRUE(oxd_folders_for_switch(2).root.empty());
}

// A private property store and kernel-node folder for each test.
class SettingsProperties : public ::testing::Test {
 protected:
  // The settings are one global for the whole test program, so they are reset here; otherwise a
  // mode left by an earlier test would leak into the next. The folders are members, which outlive
  // TearDown, so the variables never name a removed folder during a test.
  void SetUp() override {
    setenv("QV_PROPERTY_ROOT", props_.path, 1);
    setenv("OXD_NODE_ROOT", nodes_.path, 1);
    g_oxd_setting = oxd_setting{0, 0, 0, 0, 0, 0, 0, -1, {-1, -1, -1}};
  }
  void TearDown() override {
    unsetenv("QV_PROPERTY_ROOT");
    unsetenv("OXD_NODE_ROOT");
  }
  // ASSERT leaves only this helper when a write fails; the calling test goes on with the
  // properties set so far.
  void Set(const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) ASSERT_EQ(property_set(name.c_str(), value.c_str()), 0);
  }
  std::string Get(const char* name) { return oxd_property(name, "<unset>"); }
  // The read result is ignored on purpose of the comparison: a missing node file gives an empty
  // text, which is how a row states that nothing was written.
  std::string Alignment() {
    std::string text;
    android::base::ReadFileToString(std::string(nodes_.path) + "/proc/cpu/alignment", &text);
    return text;
  }

  TemporaryDir props_;
  TemporaryDir nodes_;
};

TEST_F(SettingsProperties, WorkModesApplyTheirTable) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> props;
    int mode;
    int dal, exp_level, db_count, fatal_db_count;
    const char* alignment;
  };
  // In the row with properties, dal 0 and level 2 replace the mode 1 values 1 and 4, count 30
  // replaces 12, and the unset fatal count stays at 8. Mode 3 gives dal 0 even though the property
  // says 1.
  const Case cases[] = {
      {"mode 1 defaults", {}, 1, 1, 4, 12, 8, "5"},
      {"mode 2 defaults", {}, 2, 0, 4, 12, 8, "5"},
      {"mode 1 with properties",
       {{kDalProperty, "0"}, {kExpLevelProperty, "2"}, {kDbCountProperty, "30"}}, 1, 0, 2, 30, 8,
       "5"},
      {"mode 2 with exp level 9 gives 4", {{kExpLevelProperty, "9"}}, 2, 0, 4, 12, 8, "5"},
      {"mode 3", {{kDalProperty, "1"}}, 3, 0, 1, 12, 8, "5"},
      {"mode 4 defaults and no alignment write", {}, 4, 0, 0, 4, 4, ""},
  };
  for (const Case& c : cases) {
    // Each row needs its own store because the calls write mode and counts back. With a shared
    // one, the 12 stored by mode 3 would be read as a set property and mode 4 would not reach its
    // default of 4.
    TemporaryDir props;
    setenv("QV_PROPERTY_ROOT", props.path, 1);
    // The node folder is shared by all rows, so a "5" left by mode 3 would break the empty text
    // expected for mode 4.
    unlink((std::string(nodes_.path) + "/proc/cpu/alignment").c_str());
    Set(c.props);
    ChangeOXUWorkMode(c.mode);
    oxd_update_db_count(c.mode);
    EXPECT_EQ(g_oxd_setting.mode, c.mode) << c.what;
    EXPECT_EQ(g_oxd_setting.db_storage, 2) << c.what;
    EXPECT_EQ(g_oxd_setting.dal_enable, c.dal) << c.what;
    EXPECT_EQ(g_oxd_setting.exp_level, c.exp_level) << c.what;
    EXPECT_EQ(g_oxd_setting.db_count, c.db_count) << c.what;
    EXPECT_EQ(g_oxd_setting.fatal_db_count, c.fatal_db_count) << c.what;
    EXPECT_EQ(Get(kModeProperty), std::to_string(c.mode)) << c.what;
    EXPECT_EQ(Get(kDbCountProperty), std::to_string(c.db_count)) << c.what;
    EXPECT_EQ(Get(kFatalDbCountProperty), std::to_string(c.fatal_db_count)) << c.what;
    EXPECT_EQ(Alignment(), c.alignment) << c.what;
  }
}

TEST_F(SettingsProperties, UnknownModeKeepsTheOldModeButStillReachesTheDriver) {
  ChangeOXUWorkMode(3);
  // Mode 7 has no settings of its own, so field and property keep the 3 of the call before.
  ChangeOXUWorkMode(7);
  EXPECT_EQ(g_oxd_setting.mode, 3);
  EXPECT_EQ(Get(kModeProperty), "3");
  EXPECT_EQ(Alignment(), "5");
}

TEST_F(SettingsProperties, PropChangeFoldsSetPropertiesIntoTheSettings) {
  // Sets the starting point for the steps below: level 4, dal 0, counts 12 and 8. Each later step
  // builds on the values the previous one left.
  ChangeOXUWorkMode(2);
  oxd_update_db_count(2);
  Set({{kExpLevelProperty, "9"}, {kDbCountProperty, "20"}, {kFatalDbCountProperty, "abc"},
       {kDalProperty, "1"}});
  prop_change();
  EXPECT_EQ(g_oxd_setting.exp_level, 9);  // stored as read
  EXPECT_EQ(g_oxd_setting.db_count, 20);
  EXPECT_EQ(g_oxd_setting.fatal_db_count, 8);  // not a number: skipped
  EXPECT_EQ(g_oxd_setting.dal_enable, 1);

  Set({{kExpLevelProperty, "300"}});
  prop_change();
  EXPECT_EQ(g_oxd_setting.exp_level, 9);  // does not fit the field: not applied

  Set({{kModeProperty, "4"}});
  prop_change();
  EXPECT_EQ(g_oxd_setting.mode, 4);
  EXPECT_EQ(g_oxd_setting.exp_level, 0);

  // The rejected 7 is also replaced in the store, so the next wake-up finds property and field
  // equal.
  Set({{kModeProperty, "7"}});
  prop_change();
  EXPECT_EQ(g_oxd_setting.mode, 4);
  EXPECT_EQ(Get(kModeProperty), "4");

  Set({{"ro.vendor.oxu.customer", "1"}, {kDalProperty, "0"}});
  // Field and property must differ here, or the check would pass even if the property were read.
  g_oxd_setting.dal_enable = 1;
  prop_change();
  EXPECT_EQ(g_oxd_setting.dal_enable, 1);  // customer builds ignore the dal property
}

}  // namespace
