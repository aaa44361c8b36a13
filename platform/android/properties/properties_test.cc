/*
 * Exercises the C property calls, libbase's calls and PropertyStore itself against a store in a
 * temporary directory. The fixture names that store in an environment variable, which forked
 * children inherit, so a set in one process can be read or waited for in another. Children report
 * through their exit codes, which WaitExitCode hands to the parent's assertions. Within a test the
 * store keeps its contents, so the order of sets and of table rows matters.
 */
#include <android-base/file.h>
#include <android-base/properties.h>
#include <android_properties/property_store.h>
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/system_properties.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace qv_android {
namespace {

class PropertiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root is a subdirectory that is not created here, so the first set has to work without
    // it. It also gives "../escape" a place to land inside dir_, where SetRules looks for it.
    root_ = dir_.path + std::string("/props");
    setenv(kPropertyRootEnv, root_.c_str(), 1);
  }
  void TearDown() override { unsetenv(kPropertyRootEnv); }

  // Returns "" both for an unset property and for an empty one; tests that must tell them apart
  // need another call.
  std::string Get(const char* name) {
    char value[PROPERTY_VALUE_MAX];
    property_get(name, value, "");
    return value;
  }

  TemporaryDir dir_;
  std::string root_;
};

int WaitExitCode(pid_t pid) {
  int status = 0;
  // A child killed by a signal gives -1, so a crash can't pass for exit code 0.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A plain cat of the store is checked in the sandbox tests.
TEST_F(PropertiesTest, ValueSetByGrandchildIsSeenByParent) {
  pid_t child = fork();
  if (child == 0) {
    pid_t grandchild = fork();
    // Children leave with _exit, so they neither return into the test runner nor run the exit
    // handlers copied from the parent.
    if (grandchild == 0) _exit(property_set("vendor.debug.test.status", "dumping") == 0 ? 0 : 1);
    _exit(WaitExitCode(grandchild));
  }
  ASSERT_EQ(WaitExitCode(child), 0);
  EXPECT_EQ(Get("vendor.debug.test.status"), "dumping");
}

TEST_F(PropertiesTest, SetRules) {
  const std::string v91(91, 'a');
  const std::string v92(92, 'b');
  struct Case {
    const char* what;
    std::string name;
    std::string value;
    int result;           // of property_set
    std::string read_back;  // of property_get afterwards
  };
  // Rows build on the ones before them. The refused 92-character value must leave the 91
  // characters of the previous row in place, and the second ro.product.model row is refused
  // because the first has set it.
  const Case cases[] = {
      {"plain set", "persist.vendor.mode", "1", 0, "1"},
      {"plain overwrite", "persist.vendor.mode", "2", 0, "2"},
      {"empty value", "persist.vendor.empty", "", 0, ""},
      {"91 characters fit", "vendor.long", v91, 0, v91},
      {"92 characters are refused, old value stays", "vendor.long", v92, -1, v91},
      {"ro first set", "ro.product.model", "m1", 0, "m1"},
      {"ro is write-once", "ro.product.model", "m2", -1, "m1"},
      {"ro may be long, fixed reads cut at 91", "ro.build.fingerprint", v92, 0, v92.substr(0, 91)},
      {"all legal characters", "a-b_c@d:e.F9", "x", 0, "x"},
      {"slash", "a/b", "x", -1, ""},
      {"parent escape", "../escape", "x", -1, ""},
      {"dot dot", "..", "x", -1, ""},
      {"empty segment", "a..b", "x", -1, ""},
      {"leading dot", ".serial", "x", -1, ""},
      {"trailing dot", "a.", "x", -1, ""},
      {"blank", "a b", "x", -1, ""},
      {"empty name", "", "x", -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(property_set(c.name.c_str(), c.value.c_str()), c.result);
    EXPECT_EQ(Get(c.name.c_str()), c.read_back);
  }
  EXPECT_NE(access((std::string(dir_.path) + "/escape").c_str(), F_OK), 0);
  // The full ro value is stored and readable through the callback form.
  std::string full;
  __system_property_read_callback(
      __system_property_find("ro.build.fingerprint"),
      [](void* cookie, const char*, const char* value, uint32_t) {
        *static_cast<std::string*>(cookie) = value;
      },
      &full);
  EXPECT_EQ(full, v92);
}

TEST_F(PropertiesTest, TypedGettersAndDefaults) {
  struct Case {
    const char* value;  // nullptr: unset
    int8_t as_bool;     // default 7
    int32_t as_int;     // default -5
  };
  // The defaults 7 and -5 match no value in the table, so a fallback is told apart from a parsed
  // result. "42" is a number but no boolean word, giving 7 and 42; "99999999999" is above
  // INT32_MAX, giving -5.
  const Case cases[] = {
      {nullptr, 7, -5}, {"", 7, -5},      {"yes", 1, -5},         {"off", 0, -5},
      {"on ", 7, -5},   {"42", 7, 42},    {"0x10", 7, 16},        {"1", 1, 1},
      {"12abc", 7, 12}, {"abc", 7, -5},   {"99999999999", 7, -5}, {"-3", 7, -3},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
    // Each row gets its own name, so the unset row stays unset and no value carries over.
    std::string name = "test.typed." + std::to_string(i++);
    if (c.value != nullptr) {
      ASSERT_EQ(property_set(name.c_str(), c.value), 0);
    }
    EXPECT_EQ(property_get_bool(name.c_str(), 7), c.as_bool);
    EXPECT_EQ(property_get_int32(name.c_str(), -5), c.as_int);
  }
  char value[PROPERTY_VALUE_MAX];
  // 8 is the length of "fallback": the returned length counts the default that was copied.
  EXPECT_EQ(property_get("test.unset", value, "fallback"), 8);
  EXPECT_STREQ(value, "fallback");
  EXPECT_EQ(property_get("test.unset", value, nullptr), 0);
  EXPECT_STREQ(value, "");
}

TEST_F(PropertiesTest, NoStoreMeansDefaultsAndRefusedSets) {
  unsetenv(kPropertyRootEnv);
  // With the variable unset, an existing default root would serve as the store, and the set below
  // would write to it.
  if (access(kDefaultPropertyRoot, F_OK) == 0) GTEST_SKIP() << "host has a default store";
  EXPECT_EQ(Get("any.name"), "");
  EXPECT_EQ(property_set("any.name", "1"), -1);
}

// The waiter is another process, blocked before the set happens: the set
// must wake it, for a handle on one property and for the whole store.
TEST_F(PropertiesTest, WaitWakesOnSetFromAnotherProcess) {
  ASSERT_EQ(property_set("persist.vendor.level", "1"), 0);
  for (bool whole_store : {false, true}) {
    SCOPED_TRACE(whole_store ? "whole store" : "one property");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t waiter = fork();
    if (waiter == 0) {
      const prop_info* pi = whole_store ? nullptr : __system_property_find("persist.vendor.level");
      uint32_t old = whole_store ? __system_property_area_serial() : __system_property_serial(pi);
      close(ready[0]);
      // Closing the last write end gives the parent's read its end of file, so no byte has to be
      // sent. If the set lands before the wait begins, the serial already differs from old and the
      // wait returns at once.
      close(ready[1]);  // tells the parent the old serial is taken
      uint32_t now = 0;
      // Exit code 2 means the wait itself failed, 1 that it returned but the serial or the value
      // was wrong.
      if (!__system_property_wait(pi, old, &now, nullptr)) _exit(2);
      char value[PROP_VALUE_MAX];
      __system_property_get("persist.vendor.level", value);
      _exit(now != old && std::string(value) == "2" ? 0 : 1);
    }
    // The parent's own write end must be closed first, or the read below would never see the end
    // of file.
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 0);
    close(ready[0]);
    ASSERT_EQ(property_set("persist.vendor.level", "2"), 0);
    EXPECT_EQ(WaitExitCode(waiter), 0);
    // Puts "1" back so that reading "2" in the next round again proves that the new set was seen.
    ASSERT_EQ(property_set("persist.vendor.level", "1"), 0);
  }
}

TEST_F(PropertiesTest, WaitTimesOutWithoutChangeAndWaitForValue) {
  ASSERT_EQ(property_set("vendor.state", "free"), 0);
  const prop_info* pi = __system_property_find("vendor.state");
  ASSERT_NE(pi, nullptr);
  uint32_t serial = __system_property_serial(pi);
  timespec short_wait{0, 20 * 1000 * 1000};
  // Nothing sets the property during these 20 ms, so the wait must run out; the new serial is not
  // asked for.
  EXPECT_FALSE(__system_property_wait(pi, serial, nullptr, &short_wait));

  PropertyStore store(root_);
  pid_t setter = fork();
  if (setter == 0) _exit(property_set("vendor.state", "dumping") == 0 ? 0 : 1);
  // The setter may finish before or after this call starts, because WaitForValue looks at the
  // value before it sleeps. The minute is just an upper bound for a slow machine.
  EXPECT_TRUE(store.WaitForValue("vendor.state", "dumping", std::chrono::minutes(1)));
  EXPECT_EQ(WaitExitCode(setter), 0);
}

// Android code that uses libbase's property calls shares the same store,
// including libbase's own integer parsing on top of GetProperty.
TEST_F(PropertiesTest, LibbaseCallsUseTheSharedStore) {
  ASSERT_EQ(property_set("persist.vendor.count", "17"), 0);
  EXPECT_EQ(android::base::GetProperty("persist.vendor.count", "none"), "17");
  EXPECT_EQ(android::base::GetIntProperty("persist.vendor.count", 0), 17);
  EXPECT_EQ(android::base::GetProperty("persist.vendor.unset", "none"), "none");
  pid_t child = fork();
  if (child == 0) _exit(android::base::SetProperty("vendor.from.base", "yes") ? 0 : 1);
  ASSERT_EQ(WaitExitCode(child), 0);
  EXPECT_EQ(Get("vendor.from.base"), "yes");
  EXPECT_TRUE(android::base::GetBoolProperty("vendor.from.base", false));
  EXPECT_FALSE(android::base::SetProperty("bad/name", "x"));
}

}  // namespace
}  // namespace qv_android
