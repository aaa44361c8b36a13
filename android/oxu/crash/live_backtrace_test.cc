// The detail file and live backtraces of a process that must not be
// attached to, started and held alive by the test.
#include <sys/stat.h>

#include <memory>
#include <string>

#include <android-base/file.h>
#include <gtest/gtest.h>

#include "live_backtrace.h"
#include "live_program.h"

namespace {

// The main thread stands in for the crashed one (tid equals pid), and db_path is the directory in
// which generate_detail_file leaves its output.
std::unique_ptr<oxd_report_record> RecordFor(int pid, const char* package) {
  auto record = std::make_unique<oxd_report_record>();
  record->pid = pid;
  record->tid = pid;
  snprintf(record->exp_type, sizeof(record->exp_type), "SIGSEGV");
  snprintf(record->db_path, sizeof(record->db_path), "%s", package);
  return record;
}

// The test program is copied under the file name "keystore" and run from there, so the process
// carries a name on which attaching is refused.
TEST(LiveBacktrace, ProcessesThatMustNotBeAttachedAreLeftAlone) {
  TemporaryDir bin;
  std::string keystore = std::string(bin.path) + "/keystore";
  std::string bytes;
  ASSERT_TRUE(android::base::ReadFileToString(OXU_CRASHING_PROGRAM, &bytes));
  ASSERT_TRUE(android::base::WriteStringToFile(bytes, keystore));
  // WriteStringToFile creates the copy without execute permission, so it could not be started
  // before this.
  ASSERT_EQ(chmod(keystore.c_str(), 0755), 0);
  oxu_test::LiveProgram program(keystore, {"hold"});
  ASSERT_TRUE(program.ready());

  TemporaryDir package;
  auto record = RecordFor(program.pid(), package.path);
  EXPECT_EQ(report_bt_without_attach(-1, program.pid(), program.pid(), record.get()), -1);
  // The whole text is compared, so the indent, the line break and the process name in the message
  // are all fixed here.
  EXPECT_STREQ(record->backtrace,
               "  Not Available - Please Use Coredump to Get Backtrace\n"
               "  keystore CAN'T be dumped for selinux reason");
  generate_detail_file(record.get());
  std::string detail;
  ASSERT_TRUE(android::base::ReadFileToString(std::string(package.path) + "/_exp_detail.txt",
                                              &detail));
  // rfind with position 0 is a starts-with test: the file must open with the pid line. It is
  // written even though no frame may appear in it.
  EXPECT_EQ(detail.rfind("pid: " + std::to_string(program.pid()), 0), 0u) << detail;
  EXPECT_EQ(detail.find("#00 pc"), std::string::npos) << detail;
}

// An untraced, running process: its threads are held while they are read
// and run on afterwards.
TEST(LiveBacktrace, RunningProcessIsHeldWhileItIsRead) {
  oxu_test::LiveProgram program(OXU_CRASHING_PROGRAM, {"hold"});
  ASSERT_TRUE(program.ready());
  TemporaryDir package;
  auto record = RecordFor(program.pid(), package.path);
  // Run from its own path, the same program is not refused, and 0 means frames were written.
  ASSERT_EQ(report_bt_without_attach(-1, program.pid(), program.pid(), record.get()), 0);
  EXPECT_NE(std::string(record->backtrace).find("hold_here"), std::string::npos)
      << record->backtrace;

  generate_detail_file(record.get());
  std::string detail;
  ASSERT_TRUE(android::base::ReadFileToString(std::string(package.path) + "/_exp_detail.txt",
                                              &detail));
  EXPECT_NE(detail.find("hold_thread"), std::string::npos) << detail;

  // Not traced and not stopped any more: "TracerPid: 0", state S or R.
  std::string status;
  // Read after both calls have returned, so it shows the state they leave behind.
  ASSERT_TRUE(android::base::ReadFileToString(
      "/proc/" + std::to_string(program.pid()) + "/status", &status));
  EXPECT_NE(status.find("TracerPid:\t0\n"), std::string::npos) << status;
  // The lower-case t is the kernel's letter for a tracing stop.
  EXPECT_EQ(status.find("State:\tt"), std::string::npos) << status;
}

}  // namespace
