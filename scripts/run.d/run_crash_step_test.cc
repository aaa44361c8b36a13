// Step 3 of the main job as scripts/run runs it: the dump daemon in the
// device sandbox, a real crash, the package shown. The package the step
// copied out is then opened with 7z under the password the test gave the
// setting, independently of what the step printed.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "archive_scramble.h"
#include "package_test_support.h"

namespace {

using oxd_package_test::ReadWhole;
using oxd_package_test::Shell;
using oxd_package_test::TempDir;
using oxd_package_test::WriteWhole;

// Characters a shell would act on, so a password that reached a command
// line unquoted would break the step.
constexpr char kSecret[] = "run step 'pw' $(true); `x` \"q\"";

std::string Stored(const std::string& plain) {
  char out[4096];
  encrypt_file_name(out, plain.c_str(), sizeof(out));
  return out;
}

TEST(RunCrashStep, ACrashBecomesAPackageShownWithoutItsPassword) {
  TempDir run;
  ASSERT_EQ(mkdir((run / "oxu").c_str(), 0700), 0);
  ASSERT_TRUE(WriteWhole(run / "oxu/db_secret", kSecret));
  // The step bounds its own waits; timeout bounds the whole of it.
  auto [rc, out] = Shell("cd '" + run.path() + "' && QV_BUILD_HOST='" RUN_BUILD_HOST
                         "' QV_RUN_DIR='" + run.path() + "' QV_SERVE=0 timeout 240 bash '"
                         RUN_STEP_SCRIPT "'");
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(out.find("run step"), std::string::npos) << "the password was printed";
  EXPECT_NE(out.find("run: package slot /data/oxu_exp/db.00.NE\n"), std::string::npos) << out;
  EXPECT_NE(out.find(",Native (NE),"), std::string::npos) << out;
  EXPECT_NE(out.find(",SIGSEGV,/data/local/tmp/crashing_demo,"), std::string::npos) << out;
  EXPECT_NE(out.find("every entry deciphers"), std::string::npos) << out;
  EXPECT_NE(out.find("       __exp_main.txt "), std::string::npos) << "plain entry names\n" << out;

  // The history file and the package as they lay on the device.
  const std::string exp = run / "oxu/device/oxu_exp";
  EXPECT_NE(ReadWhole(exp + "/db_history").find("/data/oxu_exp/db.00.NE,Native (NE),"),
            std::string::npos);
  const std::string archive = run / "package.zip";
  ASSERT_EQ(Shell("cp '" + exp + "/db.00.NE/db.00.NE.dbg' '" + archive + "'").first, 0);
  modified_file_header(archive);
  const std::string password = run / "password";
  ASSERT_TRUE(WriteWhole(password, std::string(kSecret) + "\n"));
  auto [t_rc, t_out] = Shell("7z t '" + archive + "' < '" + password + "'");
  EXPECT_EQ(t_rc, 0) << t_out;
  auto [x_rc, main_text] =
      Shell("7z x -so '" + archive + "' '" + Stored("__exp_main.txt") + "' < '" + password + "'");
  EXPECT_EQ(x_rc, 0);
  EXPECT_NE(main_text.find("Exception Type: SIGSEGV\n"), std::string::npos) << main_text;
  EXPECT_NE(main_text.find("/data/local/tmp/crashing_demo (crash_here+"), std::string::npos)
      << main_text;
  // A wrong password opens nothing.
  ASSERT_TRUE(WriteWhole(password, "not the password\n"));
  EXPECT_NE(Shell("7z t '" + archive + "' < '" + password + "'").first, 0);
}

}  // namespace
