// libzosight_jni from a real JVM inside the device sandbox: events reach the
// event library with their payload intact when it is on the library path,
// and every event fails, without the class failing to load, when it is not.
#include <libgen.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <device_sandbox/device_sandbox.h>
#include <jvm_command.h>

namespace {

using namespace std::chrono_literals;

constexpr char kRecord[] = "/data/local/tmp/zosight_events";

// dirname may change its argument in place, so it gets a local copy; the result becomes a string
// before that copy is gone.
std::string LibraryFolder() {
  std::string path = ZOSIGHT_LIBRARY_PATH;
  return dirname(path.data());
}

TEST(LibZoSightJniJvmTest, EventsFromJava) {
  struct Case {
    const char* what;
    bool library_found;
    const char* out;
    const char* record;
    const char* log;
  };
  // A record line is id, payload length in bytes, payload. "two\nlines" counts 9 with its newline;
  // the last text has 7 characters but 10 bytes, since two take 2 bytes and one takes 3. Ids -1
  // and 11 give false in both cases and leave no record.
  const Case cases[] = {
      {"event library on the path", true,
       "7 true\n8 true\n9 true\n10 true\n-1 false\n11 false\n",
       "7 7 boot ok\n"
       "8 9 two\nlines\n"
       "9 0 \n"
       "10 10 gr\xc3\xbc\xc3\x9f \xe2\x82\xac\n",
       "ZoSight: nativeSendEvent fail. 'refused'"},
      {"event library missing", false,
       "7 false\n8 false\n9 false\n10 false\n-1 false\n11 false\n", nullptr,
       "ZoSight: nativeSendEvent fail. !handle, because dlopen fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qv_android::DeviceSandbox box;
    ASSERT_TRUE(box.ok()) << box.error();
    std::vector<std::string> argv = {"/usr/bin/env", std::string("QV_ZOSIGHT_RECORD=") + kRecord};
    // This variable is the sole difference between the runs: the JNI library opens the event
    // library by bare name, so the loader has to find it on this path.
    if (c.library_found) argv.push_back("LD_LIBRARY_PATH=" + LibraryFolder());
    const std::vector<std::string> java =
        qv_android::JavaCommand("com.quor.zosight.ZoSightCheck", {ZOSIGHT_JNI_PATH});
    argv.insert(argv.end(), java.begin(), java.end());
    const qv_android::CommandResult result = box.Run(argv);
    ASSERT_TRUE(result.exited_ok()) << result.out << result.err;
    EXPECT_EQ(qv_android::JniCheckComplaints(result.out, result.err), "");
    EXPECT_EQ(result.out, c.out);

    std::string record;
    // Without the event library nothing creates the file, so reading it has to fail.
    EXPECT_EQ(box.ReadFile(kRecord, &record), c.record != nullptr);
    if (c.record != nullptr) {
      EXPECT_EQ(record, c.record);
    }

    const std::string log = box.Log();
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    // Expected in both cases, because the payload is checked before the library handle.
    EXPECT_NE(log.find("ZoSightJni: ZoSight: nativeSendEvent fail. no payload"), std::string::npos)
        << log;
    EXPECT_NE(log.find("ZoSightJni: ZoSight: Java_com_quor_zosight_ZoSight_nativeSendEvent enter "
                       "called. 'boot ok'"),
              std::string::npos)
        << log;
    // Checked both ways: the text must appear when the library is missing and must be absent when
    // it is found.
    EXPECT_EQ(log.find("dlopen fail") != std::string::npos, !c.library_found) << log;
  }
}

}  // namespace
