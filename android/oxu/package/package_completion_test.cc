/*
 * Checks the summary line, the repair of ZZ_INTERNAL and the filter that decides whether a report
 * is dumped. The cases are tables run in a loop, and each row carries a text that names it in a
 * failure. The file tests work in fresh folders under /tmp, and the filter test points the driver
 * nodes into one through OXD_NODE_ROOT. Tests that change the global settings save them first and
 * put them back at the end.
 */
#include "package_completion.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <android_log_capture/log_capture.h>
#include <gtest/gtest.h>

#include "liboxd.h"
#include "oxd_settings.h"
#include "package_test_support.h"
#include "report_filter.h"

namespace {

const auto& Read = oxd_package_test::ReadWhole;

// Pid, tid, level, process, type and time are the same for all rows, so a difference in the line
// comes from class, backtrace, detail, module or the folder switch. The process "P" shows up only
// in the class 4 row.
TEST(SummaryLineTest, Fields) {
  const oxd_force_config saved = g_oxd_force_config;
  struct Case {
    const char* what;
    uint32_t exp_class;
    const char* backtrace;
    const char* detail;
    const char* module;
    int32_t folder_switch;
    const char* tail;  // fields 8-10
    int dump_kind;
  } cases[] = {
      {"hwasan abort of a native crash", 3,
       "#00 libclang_rt.hwasan-aarch64-android.so (__sanitizer::Abort)", "", "m", 0,
       ",m,T,hwasan_issue", 99},
      {"asan abort of a native crash", 3,
       "libclang_rt.asan-arm-android.so __sanitizer::Abort", "", "m", 0, ",m,T,uasan_issue", 99},
      {"the same text for class 4 keeps 1", 4,
       "libclang_rt.hwasan-aarch64-android.so __sanitizer::Abort", "", "m", 0, ",P,T,1", 99},
      {"direct core dump", 3, "", "direct_coredump", "m", 0, ",m,T,1", 98},
      {"direct core dump and more", 3, "", "direct_coredump.", "m", 0, ",m,T,1", 99},
      {"commas and line feeds", 1, "", "", "a,b\n", 0, ",a.b ,T,1", 99},
      {"line feeds kept with the folder switch", 1, "", "", "a,b\n", 1, ",a.b\n,T,1", 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto record = std::make_unique<oxd_report_record>();
    record->exp_class = c.exp_class;
    record->level = 1;
    record->pid = 12;
    record->tid = 13;
    oxd_copy_text(record->backtrace, c.backtrace);
    oxd_copy_text(record->detail, c.detail);
    oxd_copy_text(record->module, c.module);
    oxd_copy_text(record->process, "P");
    oxd_copy_text(record->exp_type, "Y");
    oxd_copy_text(record->exp_time, "T");
    // Set for each row: with 0 the module "a,b\n" ends in a space, with 1 it keeps its line feed.
    g_oxd_force_config.exp_dir_switch = c.folder_switch;
    // The first field is taken from oxu_get_exp_name, so the test doesn't pin the name itself. The
    // direct core dump row expects that name and then ",12,13,98,/data/vendor/core/,1,Y,m,T,1".
    std::string expected = std::string(oxu_get_exp_name(1, static_cast<int>(c.exp_class))) +
                           ",12,13," + std::to_string(c.dump_kind) + ",/data/vendor/core/,1,Y" +
                           c.tail;
    EXPECT_EQ(oxd_summary_line(record.get()), expected);
  }
  // EXPECT_EQ doesn't leave the test on a failure, so the saved settings come back even then.
  g_oxd_force_config = saved;
}

// Type and time come from clients and broadcasts: only their first line is
// kept and commas are escaped, so the summary stays one line of ten fields.
TEST(SummaryLineTest, ClientTextsStayOneLine) {
  struct Case {
    const char* what;
    uint32_t exp_class;
    const char* process;
    const char* module;
    const char* exp_type;
    const char* exp_time;
    const char* fields;  // fields 7-9
  } cases[] = {
      {"broadcast type with its blank lines", 8, "", "com.example.anr",
       "Exception Type: data_app_anr\n\n", "t1", "Exception Type: data_app_anr,com.example.anr,t1"},
      {"carriage return and comma", 4, "P", "m", "a,b\r\nnext", "12:00,\nforged,line",
       "a.b,P,12:00."},
      {"empty process of a class-4 report", 4, "", "", "Y", "T", "Y,,T"},
      {"a module class keeps its module", 1, "", "m", "Y", "T", "Y,m,T"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto record = std::make_unique<oxd_report_record>();
    record->exp_class = c.exp_class;
    record->level = 1;
    oxd_copy_text(record->process, c.process);
    oxd_copy_text(record->module, c.module);
    oxd_copy_text(record->exp_type, c.exp_type);
    oxd_copy_text(record->exp_time, c.exp_time);
    const std::string line = oxd_summary_line(record.get());
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    // The leading ",1," is the level and the closing ",1" the sanitizer mark, which pins the three
    // fields between them. In the second row the time is cut at its line feed and "12:00," becomes
    // "12:00.", so the search is for ",1,a.b,P,12:00.,1".
    EXPECT_NE(line.find(std::string(",1,") + c.fields + ",1"), std::string::npos) << line;
  }
}

// The summary check compares the whole file with the expected text: a
// matching file of any length up to the longest summary is kept, anything
// more or else is written again.
TEST(SummaryCheckTest, DifferingSummaryIsWrittenAgain) {
  // mkdtemp replaces the X characters in place, so this has to be a writable array.
  char tmpl[] = "/tmp/oxu_zz_XXXXXX";
  std::string dir = mkdtemp(tmpl);
  const std::string log = dir + "/log";
  qv_android::CaptureLogTo(log.c_str());
  // 7 + 1500 characters, or 1511 with the suffix: past 1024 but below the 2047 limit, so it has to
  // be read whole and kept.
  const std::string long_line = "JE,1,2," + std::string(1500, 'm');
  // 7 + 1013 characters and the 4 of the suffix make exactly 1024. The file then goes on with
  // "garbage", so a comparison of the first 1024 bytes alone would wrongly keep it.
  const std::string exact_1024 = "JE,1,2," + std::string(1024 - 7 - 4, 'n');
  struct Case {
    const char* what;
    std::string content, line, suffix;
    bool kept;
  } const cases[] = {
      {"a differing summary", "stale", "JE,1,2", ",345", false},
      {"the same summary", "JE,1,2,345", "JE,1,2", ",345", true},
      {"a matching summary past 1024 bytes", long_line + ",345", long_line, ",345", true},
      {"the expected text followed by more", exact_1024 + ",345" + "garbage", exact_1024, ",345",
       false},
      {"a huge file that starts with it", "JE,1,2,345" + std::string(3 << 20, 'x'), "JE,1,2",
       ",345", false},
  };
  for (const Case& c : cases) {
    std::ofstream(dir + "/ZZ_INTERNAL", std::ios::trunc) << c.content;
    // Empties the log, so that a "done" message found below belongs to this row.
    std::ofstream(log, std::ios::trunc);
    check_zz_internal_result(dir, c.line, c.suffix);
    // The file ends up the same whether it was kept or rewritten; only the log message tells the
    // two apart.
    EXPECT_EQ(Read(dir + "/ZZ_INTERNAL"), c.line + c.suffix) << c.what;
    EXPECT_EQ(Read(log).find("check_zz_internal_result: " + dir + "/ZZ_INTERNAL done") !=
                  std::string::npos,
              c.kept)
        << c.what;
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(ReportFilterTest, LevelsSwitchesAndDisplay) {
  char tmpl[] = "/tmp/oxu_nodes_XXXXXX";
  std::string nodes = mkdtemp(tmpl);
  setenv("OXD_NODE_ROOT", nodes.c_str(), 1);
  const oxd_setting saved_setting = g_oxd_setting;
  const oxd_force_config saved_force = g_oxd_force_config;
  // No shared driver handle, so the display depends on the node under the temporary folder alone.
  g_oxd_setting.driver_fd = -1;
  struct Case {
    const char* what;
    uint8_t exp_level;
    bool ne_switch;
    uint32_t kind;
    uint32_t exp_class;
    int expected;
  } cases[] = {
      {"level 0 skips a warning", 0, false, 13, 3, 0},
      {"the NE switch dumps it anyway", 0, true, 13, 3, 1},
      {"the switch is for class 3 only", 0, true, 13, 4, 0},
      {"level 0 lets fatal through", 0, false, 11, 4, 1},
      {"level 1 skips warnings", 1, false, 13, 4, 0},
      {"level 1 lets a DB dump through", 1, false, 14, 4, 1},
      {"level 2 skips a DB dump", 2, false, 14, 4, 0},
      {"level 3 lets a warning through", 3, false, 13, 4, 1},
      {"level 3 skips a DB dump", 3, false, 14, 4, 0},
      {"level 5 lets everything through", 5, false, 15, 4, 1},
  };
  // The display stays off for the whole table, which lets the check after the loop demand that no
  // request log exists.
  g_oxd_setting.dal_enable = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_oxd_setting.exp_level = c.exp_level;
    g_oxd_force_config.ne = c.ne_switch;
    // The values go by position: the kind is second and the class fourth. An expected 1 means the
    // report is dumped, 0 that it is skipped.
    oxd_cmd_record descriptor = {0, c.kind, 0, c.exp_class, 0, 0};
    EXPECT_EQ(oxd_report_filter(&descriptor), c.expected);
  }
  EXPECT_EQ(access((nodes + "/dev/oxd_requests.log").c_str(), F_OK), -1)
      << "no display request while the display is off";

  // An unknown kind with the display on: empty text, third colour 0.
  g_oxd_setting.dal_enable = 1;
  g_oxd_setting.exp_level = 4;
  oxd_cmd_record unknown = {0, 15, 0, 4, 0, 0};
  EXPECT_EQ(oxd_report_filter(&unknown), 1);
  std::string requests = Read(nodes + "/dev/oxd_requests.log");
  // 24 hex digits are the 12 bytes of three 32-bit colours; the last eight digits are the third
  // one.
  EXPECT_NE(requests.find("/dev/oxd2 0x400c7003 ff00ff0000ff000000000000\n"), std::string::npos)
      << requests;
  // 2048 hex digits stand for 1024 zero bytes: the full text buffer is sent even when the text is
  // empty.
  EXPECT_NE(requests.find("/dev/oxd2 0x44007001 " + std::string(2048, '0') + "\n"),
            std::string::npos);
  // A missing display node and no driver handle: still dumped.
  std::ofstream(nodes + "/dev/oxd2.absent") << "";
  EXPECT_EQ(oxd_report_filter(&unknown), 1);

  oxd_cmd_record db_dump = {0, 14, 0, 7, 0, 0};
  // Kind 14 has to give the name of level 3 and kind 13 that of level 2, here for class 7.
  EXPECT_STREQ(get_msg_exp_name(&db_dump), oxu_get_exp_name(3, 7));
  oxd_cmd_record warning = {0, 13, 0, 7, 0, 0};
  EXPECT_STREQ(get_msg_exp_name(&warning), oxu_get_exp_name(2, 7));

  g_oxd_setting = saved_setting;
  g_oxd_force_config = saved_force;
  unsetenv("OXD_NODE_ROOT");
  std::system(("rm -rf '" + nodes + "'").c_str());
}

}  // namespace
