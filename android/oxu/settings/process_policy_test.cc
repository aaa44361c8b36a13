#include "process_policy.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <android-base/file.h>
#include <gtest/gtest.h>

#include "oxd_settings.h"

namespace {

class ProcessPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/oxu_policy_XXXXXX";
    dir_ = mkdtemp(tmpl);
    saved_ = g_oxd_force_config;
  }
  void TearDown() override {
    g_oxd_force_config = saved_;
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // Loads a package list written as the platform writes packages.list.
  int Load(const std::string& packages) {
    std::string source = dir_ + "/packages.list";
    EXPECT_TRUE(android::base::WriteStringToFile(packages, source));
    return oxd_load_prebuilt_packages((dir_ + "/prepackages").c_str(), source.c_str());
  }

  std::string dir_;
  oxd_force_config saved_;
};

TEST_F(ProcessPolicyTest, WhiteList) {
  g_oxd_force_config.white_list = 0;
  EXPECT_EQ(oxd_is_white_list_process("com.any.app"), 1) << "off: everything is listed";

  g_oxd_force_config = oxd_force_config{};
  g_oxd_force_config.white_list = 1;
  strcpy(g_oxd_force_config.white_list_entries[3], "camera");
  struct {
    const char* module;
    int listed;
  } const cases[] = {
      {"com.android.camera2", 1},  // an entry anywhere in the name
      {"com.android.phone", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(oxd_is_white_list_process(c.module), c.listed) << c.module;

  // An entry filling its whole field without a terminator is never read
  // past its field.
  memset(g_oxd_force_config.white_list_entries[4], 'x', kWhiteListEntrySize);
  EXPECT_EQ(oxd_is_white_list_process(std::string(200, 'x').c_str()), 0);
}

TEST_F(ProcessPolicyTest, PrebuiltPackages) {
  // Before any list is loaded every package counts as prebuilt.
  EXPECT_EQ(oxd_is_prebuilt_package("com.third.party"), 1);

  ASSERT_EQ(Load("android 1000 0 /data/system 0 platform:privapp none\n"
                 "\n"
                 "com.foo 10100 0 /data/user/0/com.foo default:targetSdkVersion=33 3003\n"
                 "com.android.phone 1001 0 /data/user_de/0/com.android.phone platform 1065\n"),
            0);
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/prepackages").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  struct {
    const char* module;
    int prebuilt;
  } const cases[] = {
      {"android", 1},
      {"com.android.settings", 0},  // "android" names the framework only
      {"com.foo", 1},
      {"com.foo:remote", 1},  // a process of the package
      {"com.foobar", 0},      // whole names only
      {"com.android.phone", 1},
      {"com.evil.com.android.phone", 0},
      {"com.third.party", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(oxd_is_prebuilt_package(c.module), c.prebuilt) << c.module;
}

TEST_F(ProcessPolicyTest, ListLimits) {
  // Names are cut at 60 characters and at most 500 entries are taken.
  std::string list;
  for (int i = 0; i < kPrebuiltPackageMax + 1; ++i) list += "pkg." + std::to_string(i) + ". 1\n";
  list = std::string(70, 'n') + " 1\n" + list;
  ASSERT_EQ(Load(list), 0);
  EXPECT_EQ(oxd_is_prebuilt_package(std::string(60, 'n').c_str()), 1);
  EXPECT_EQ(oxd_is_prebuilt_package("pkg.498."), 1);
  EXPECT_EQ(oxd_is_prebuilt_package("pkg.499."), 0) << "the 501st entry is not taken";

  // A missing list fails with its error and keeps the loaded one.
  EXPECT_EQ(oxd_load_prebuilt_packages((dir_ + "/none").c_str(), (dir_ + "/absent").c_str()),
            ENOENT);
  EXPECT_EQ(oxd_is_prebuilt_package("pkg.0."), 1);
}

TEST_F(ProcessPolicyTest, PropertyFromDumpedList) {
  // The list as the platform's property dump writes it.
  ASSERT_TRUE(android::base::WriteStringToFile(
      "[ro.build.type.extra]: [other]\n"
      "[ro.build.type]: [user]\n"
      "[ro.vendor.qvim_name]: [" + std::string(300, 'q') + "]\n"
      "[ro.last]: [tail]",
      dir_ + "/SYS_PROPERTIES"));
  struct {
    const char* key;
    unsigned size;
    std::string value;
  } const cases[] = {
      {"ro.build.type", 92, "user"},          // the whole name only, not a longer one
      {"ro.last", 92, "tail"},                // a last line without its newline
      {"ro.missing", 92, ""},                 // not listed: emptied
      {"ro.build.type", 3, "us"},             // cut to the buffer
      {"ro.vendor.qvim_name", 300, ""},       // a line past 255 characters is not a value
  };
  for (const auto& c : cases) {
    std::vector<char> value(c.size, 'x');
    GetPropFromFile(dir_.c_str(), c.key, value.data(), c.size);
    EXPECT_EQ(std::string(value.data(), strnlen(value.data(), c.size)), c.value) << c.key;
  }

  char untouched[8] = "None";
  GetPropFromFile((dir_ + "/absent").c_str(), "ro.build.type", untouched, sizeof(untouched));
  EXPECT_STREQ(untouched, "None") << "no list: the value stays as it was";
}

TEST_F(ProcessPolicyTest, ModeForSecurityOnOtherBuilds) {
  const std::string file = dir_ + "/db_history";
  ASSERT_TRUE(android::base::WriteStringToFile("", file));
  chmod(file.c_str(), 0600);
  struct stat st;
  change_mode_for_security(file.c_str(), 1, 0);
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "mode 0 changes nothing";
  change_mode_for_security(file.c_str(), 1, 0644);
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // A planted link never hands its target the mode.
  ASSERT_EQ(symlink(file.c_str(), (dir_ + "/link").c_str()), 0);
  change_mode_for_security((dir_ + "/link").c_str(), 1, 0666);
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

}  // namespace
