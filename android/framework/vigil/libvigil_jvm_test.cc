// The natives of libvigil called from a real JVM in the device sandbox:
// registration at load, the kgsl readers over nodes the Java check writes
// (and a Java exception raised while their result is filled),
// the dma-buf reader on a machine without dma-bufs, and the core-dump switch
// (also under a finite hard core limit, set with prlimit).
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <device_sandbox/device_sandbox.h>
#include <jvm_command.h>

namespace {

using namespace std::chrono_literals;

std::string OwnOomAdj() {
  std::ifstream in("/proc/self/oom_score_adj");
  std::string value;
  in >> value;
  return value;
}

TEST(LibVigilJvmTest, NativesFromJava) {
  struct Case {
    const char* what;
    const char* gki;  // persist.sys.device_config_gki
    const char* switched;
    const char* core_hard;  // the hard core limit the JVM starts with; null: unlimited
    const char* core;       // the core limit after enableCoreDump
  };
  const Case cases[] = {
      {"plain build", "false", "sys.quor.ndcd", nullptr, "unlimited"},
      {"gki build", "true", "sys.quor.gki_ndcd", nullptr, "unlimited"},
      {"finite hard core limit", "false", "sys.quor.ndcd", "1048576", "1048576"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qv_android::DeviceSandboxOptions options;
    options.properties = {{"persist.sys.device_config_gki", c.gki}};
    qv_android::DeviceSandbox box(options);
    ASSERT_TRUE(box.ok()) << box.error();
    std::vector<std::string> argv =
        qv_android::JavaCommand("com.quor.server.stability.VigilCheck", {VIGIL_LIBRARY_PATH});
    if (c.core_hard != nullptr) {
      argv.insert(argv.begin(), {"/usr/bin/prlimit", std::string("--core=0:") + c.core_hard});
    }
    const qv_android::CommandResult result = box.Run(argv);
    ASSERT_TRUE(result.exited_ok()) << result.out << result.err;
    EXPECT_EQ(qv_android::JniCheckComplaints(result.out, result.err), "");
    const std::string oom = OwnOomAdj();
    // Per process: 8000 B is 7 KiB, 1536 B is 1 KiB; the total of 9536 B is
    // shifted once and gives 9.
    EXPECT_EQ(result.out,
              "kgsl absent true 0\n"
              "page_alloc 1023 0\n"
              "page_alloc 2048 2\n"
              "page_alloc -4096 0\n"
              "kgsl total 9 runtime 7 native 1 procs 2\n"
              "proc self name " QV_JAVA " oom " + oom + " size 7 gfx 4 gl 2\n"
              "proc 999999999 name N/A oom -10000 size 1 gfx 1 gl 0\n"
              "kgsl full full\n"
              "dmabuf null\n"
              "core " + std::string(c.core) + "\n");
    EXPECT_EQ(box.GetProperty(c.switched).value_or(""), "on");
    EXPECT_TRUE(box.WaitForLog("QUORVigil Memory: dmabuf info not found", 30s));
    if (c.core_hard != nullptr) {
      EXPECT_TRUE(box.WaitForLog(std::string("Core size limited to ") + c.core_hard +
                                     " bytes: the hard limit refuses unlimited",
                                 30s));
    }
  }
}

}  // namespace
