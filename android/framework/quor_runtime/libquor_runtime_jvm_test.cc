// libquor_runtime from a real JVM inside the device sandbox: every class
// registers, idmap2 gets its fixed arguments and its output or failure comes
// back as the framework expects, and the boost device calls are harmless on
// a missing or plain node.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <device_sandbox/device_sandbox.h>
#include <jvm_command.h>

namespace {

// One argument per line, with the program path first. The comparison is exact, so adding, dropping
// or reordering an argument in CreateStaticOverlayIdmaps must be matched here.
constexpr char kIdmap2Args[] =
    "/system/bin/idmap2\n"
    "create-multiple\n"
    "--target-apk-path\n"
    "/system/framework/framework-ext-res/framework-ext-res.apk\n"
    "--overlay-apk-path\n/product/overlay/QuorFrameworkResOverlay.apk\n"
    "--overlay-apk-path\n/product/overlay/CcmQuorFrameworkResOverlay.apk\n"
    "--overlay-apk-path\n/product/overlay/FrameworkExtResCustomizedRegionOverlay.apk\n"
    "--overlay-apk-path\n/product/overlay/QuorDefaultConfigOverlay.apk\n"
    "--policy\npublic\n--policy\nproduct\n--policy\nsignature\n";

TEST(LibQuorRuntimeJvmTest, NativesFromJava) {
  struct Case {
    const char* what;
    const char* mode;  // IDMAP2_DOUBLE
    bool install_idmap2;
    // Expected text after "idmaps " in the program's output: the paths separated by '|', or "null"
    // when the native gives no list.
    const char* idmaps;
    // A substring the sandbox log must contain; null skips the check.
    const char* log;
  };
  const Case cases[] = {
      {"idmap2 writes two idmaps", "ok", true,
       "/data/resource-cache/product@overlay@A.apk@idmap|"
       "/data/resource-cache/product@overlay@B?.apk@idmap",
       nullptr},
      {"idmap2 fails", "fail", true, "null", "asset: idmap2: overlay not found"},
      {"idmap2 missing", "ok", false, "null", "asset: unable to execute idmap2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own sandbox, because the last one relies on finding neither an idmap2
    // binary nor an argument file from an earlier run.
    qv_android::DeviceSandbox box;
    ASSERT_TRUE(box.ok()) << box.error();
    if (c.install_idmap2) {
      const std::string idmap2 = box.HostPath("/system/bin/idmap2");
      std::filesystem::create_directories(box.HostPath("/system/bin"));
      std::filesystem::copy_file(IDMAP2_DOUBLE_PATH, idmap2);
      // CreateStaticOverlayIdmaps tests for execute permission first, so without this bit the case
      // would take the "unable to execute" path instead of running the double.
      ASSERT_EQ(chmod(idmap2.c_str(), 0755), 0);
    }
    ASSERT_TRUE(box.WriteFile("/data/local/tmp/boost", ""));
    // The env program sets the mode and then starts the Java command appended below, so the idmap2
    // process can inherit the variable.
    std::vector<std::string> argv = {"/usr/bin/env", std::string("IDMAP2_DOUBLE=") + c.mode};
    const std::vector<std::string> java =
        qv_android::JavaCommand("com.quor.runtimecheck.RuntimeCheck", {QUOR_RUNTIME_PATH});
    argv.insert(argv.end(), java.begin(), java.end());
    const qv_android::CommandResult result = box.Run(argv);
    ASSERT_TRUE(result.exited_ok()) << result.out << result.err;
    EXPECT_EQ(qv_android::JniCheckComplaints(result.out, result.err), "");
    // The whole output is compared, so an extra or missing line fails too. Only the idmaps part
    // varies; the other lines must stay the same when idmap2 fails or is absent.
    EXPECT_EQ(result.out, std::string("idmaps ") + c.idmaps +
                              "\n"
                              "cpu time true\n"
                              "delay [-1, -1, -1]\n"
                              "missing device true\n"
                              "device opened true\n"
                              "done\n");

    std::string args;
    // The argument file must exist exactly when the double was installed, which also proves that
    // the failing case really ran it.
    EXPECT_EQ(box.ReadFile("/data/local/tmp/idmap2.args", &args), c.install_idmap2);
    if (c.install_idmap2) {
      EXPECT_EQ(args, kIdmap2Args);
    }
    const std::string log = box.Log();
    if (c.log != nullptr) {
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
    EXPECT_NE(log.find("NativeRapidSchedManagerJni: open /dev/rapid_sched failed!"),
              std::string::npos)
        << log;
    // RegisterMessageMonitor logs this text and returns -1, and JNI_OnLoad ignores that result and
    // carries on, so the log is searched for it.
    EXPECT_EQ(log.find("RegisterNatives failed"), std::string::npos) << log;
  }
}

}  // namespace
