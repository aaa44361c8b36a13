// libzosys_jni from a real JVM run with -Xcheck:jni inside the device
// sandbox, against the IZoSys double (a process of its own, registered with
// the service manager): files written and read back are compared with cmp,
// and the double's call record shows which calls reached the service.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <device_sandbox/device_sandbox.h>
#include <jvm_command.h>

namespace {

using namespace std::chrono_literals;

// The double keeps its files under this folder: the service path /data/vendor is
// /data/zosys/data/vendor in the sandbox.
constexpr char kRoot[] = "/data/zosys";
constexpr char kCalls[] = "/data/zosys/calls.log";

// Repeatable test bytes: the same size and seed give the same content, and each file gets its own
// seed so that mixed-up files differ. The unsigned product wraps at 32 bits by design. Bits 23 to
// 30 are used because the low bits of such a generator repeat quickly. Seed 1 gives x = 1103527590
// and a first byte of 0x83.
std::string Pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  uint32_t x = seed;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 23);
  }
  return bytes;
}

class ZoSysJvm : public ::testing::Test {
 protected:
  // The order is fixed: the folder exists before the double uses it, and the service manager is
  // ready before the double registers with it. Each ready file is awaited, since Start returns
  // while the program is still coming up.
  void SetUp() override {
    ASSERT_TRUE(box_.ok()) << box_.error();
    ASSERT_TRUE(box_.Run({"mkdir", "-p", std::string(kRoot) + "/data/vendor"}).exited_ok());
    ASSERT_GT(box_.Start({SERVICE_MANAGER_PATH, "--ready-file", "/data/local/tmp/sm.ready"}), 0);
    ASSERT_TRUE(box_.WaitForFile("/data/local/tmp/sm.ready", 30s));
    service_ = box_.Start({ZOSYS_SERVICE_PATH, kRoot, "--ready-file", "/data/local/tmp/zosys.ready"});
    ASSERT_GT(service_, 0);
    ASSERT_TRUE(box_.WaitForFile("/data/local/tmp/zosys.ready", 30s));
  }

  std::vector<std::string> Java(std::initializer_list<std::string> commands) {
    std::vector<std::string> argv = qv_android::JavaCommand(
        "vendor.tolvek.hardware.zosys.V3_0.ZoSysCheck", {ZOSYS_JNI_PATH});
    // The option goes right after the java program, because the JVM takes what follows the class
    // name as arguments of the class. The commands go at the end for that same reason.
    argv.insert(argv.begin() + 1, "-Xcheck:jni");
    argv.insert(argv.end(), commands);
    return argv;
  }

  // Runs all commands in one JVM, so state such as a done init carries from one command to the
  // next. The checks are EXPECTs, so the output still reaches the caller's comparison after a
  // failure.
  std::string Run(std::initializer_list<std::string> commands) {
    qv_android::CommandResult result = box_.Run(Java(commands));
    EXPECT_TRUE(result.exited_ok()) << result.out << result.err;
    // -Xcheck:jni reports a misuse as a warning (or ends the JVM).
    EXPECT_EQ(result.out.find("WARNING"), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find("WARNING"), std::string::npos) << result.err;
    return result.out;
  }

  // cmp exits with 0 only for identical files; a missing file counts as different.
  bool Same(const std::string& a, const std::string& b) {
    return box_.Run({"cmp", a, b}).exited_ok();
  }

  std::string Calls() {
    std::string calls;
    // The result is ignored on purpose: with no call recorded there may be no file, and the empty
    // string then means "no calls".
    box_.ReadFile(kCalls, &calls);
    return calls;
  }

  qv_android::DeviceSandbox box_;
  pid_t service_ = -1;
};

TEST_F(ZoSysJvm, ReadAndWriteRoundTrips) {
  ASSERT_TRUE(box_.WriteFile("/data/local/tmp/src.bin", Pattern(10000, 1)));
  ASSERT_TRUE(box_.WriteFile("/data/zosys/data/vendor/page.bin", Pattern(4096, 2)));
  ASSERT_TRUE(box_.WriteFile("/data/zosys/data/vendor/small.bin", Pattern(100, 3)));
  const std::string out = Run({
      "init",
      "write", "/data/local/tmp/src.bin", "/data/vendor", "out.bin", "10000",
      "size", "/data/vendor", "out.bin",
      "read", "/data/vendor", "out.bin", "10000", "/data/local/tmp/back.bin",
      "read", "/data/vendor", "page.bin", "4096", "/data/local/tmp/page.back",
      "read", "/data/vendor", "small.bin", "100", "/data/local/tmp/small.back",
      "write", "/data/local/tmp/src.bin", "/data/vendor/missing", "out.bin", "10000",
      "size", "/data/vendor", "missing.bin",
      "prop", "vendor.zosys.test", "on",
      "prop", "bad=key", "x",
  });
  // One line for each command, in order. The write into the missing folder and the size of the
  // missing file give -1, and the key with '=' in it is refused.
  EXPECT_EQ(out,
            "init true\nwrite 1\nsize 10000\nread 10000\nread 4096\nread 100\n"
            "write -1\nsize -1\nprop true\nprop false\n");
  EXPECT_TRUE(Same("/data/local/tmp/src.bin", "/data/zosys/data/vendor/out.bin"));
  EXPECT_TRUE(Same("/data/local/tmp/src.bin", "/data/local/tmp/back.bin"));
  EXPECT_TRUE(Same("/data/zosys/data/vendor/page.bin", "/data/local/tmp/page.back"));
  EXPECT_TRUE(Same("/data/zosys/data/vendor/small.bin", "/data/local/tmp/small.back"));

  // Block sizes: a whole page stays, anything else gets room to spare.
  const std::string calls = Calls();
  // 10000 bytes need three 4096-byte pages and get five, 20480. The three lines must follow each
  // other directly, which shows the block released right after the write.
  EXPECT_NE(calls.find("AllocateBlock 20480\nWriteToFile /data/vendor out.bin 10000\n"
                       "ReleaseBlock 20480\n"),
            std::string::npos)
      << calls;
  EXPECT_NE(calls.find("AllocateBlock 4096\nReadFromFile /data/vendor page.bin\n"), std::string::npos)
      << calls;
  // 100 bytes need one page and get three, 12288: two to spare, as with the write above.
  EXPECT_NE(calls.find("AllocateBlock 12288\nReadFromFile /data/vendor small.bin\n"),
            std::string::npos)
      << calls;
  std::string props;
  ASSERT_TRUE(box_.ReadFile("/data/zosys/props.log", &props));
  // An exact match, so the refused key must not have reached the property log.
  EXPECT_EQ(props, "vendor.zosys.test=on\n");
}

TEST_F(ZoSysJvm, RefusedCallsNeverReachTheService) {
  ASSERT_TRUE(box_.WriteFile("/data/local/tmp/ten.bin", Pattern(10, 4)));
  const std::string out = Run({
      // Before init: every method fails without a call.
      "size", "/data/vendor", "a",
      "read", "/data/vendor", "a", "4096", "/data/local/tmp/x",
      "write", "/data/local/tmp/ten.bin", "/data/vendor", "a", "10",
      "prop", "vendor.a", "1",
      "init",
      "init",
      // A length that differs from the array's; sizes a Java array cannot
      // hold; missing strings; nothing to write.
      "write", "/data/local/tmp/ten.bin", "/data/vendor", "a", "11",
      "read", "/data/vendor", "a", "2147483648", "/data/local/tmp/x",
      "write-length", "0", "/data/vendor", "a", "2147483648",
      "read", "-", "a", "10", "/data/local/tmp/x",
      "size", "/data/vendor", "-",
      "write", "/data/local/tmp/ten.bin", "-", "a", "10",
      "prop", "-", "1",
      "read", "/data/vendor", "a", "-1", "/data/local/tmp/x",
      "write-length", "0", "/data/vendor", "a", "0",
      "read", "/data/vendor", "a", "0", "/data/local/tmp/x",
  });
  // The first four answers come before init. The second init gives false though the first
  // succeeded. 2147483648 is one more than the largest Java int, so no array can have that length.
  EXPECT_EQ(out,
            "size -1\nread null\nwrite -1\nprop false\ninit true\ninit false\n"
            "write -1\nread null\nwrite -1\nread null\nsize -1\nwrite -1\nprop false\n"
            "read null\nwrite -1\nread null\n");
  // An empty record shows that the refusals were made on the JNI side, without even allocating a
  // block.
  EXPECT_EQ(Calls(), "");
}

TEST_F(ZoSysJvm, FirstInitOfTwoThreadsIsTrueOnce) {
  // The 1 is the number of threads that got true; a later init in the same JVM finds the work done
  // and gets false.
  EXPECT_EQ(Run({"init-race", "init"}), "init-race 1\ninit false\n");
}

TEST_F(ZoSysJvm, KilledServiceFailsEveryCallWhileTheJvmLives) {
  ASSERT_TRUE(box_.WriteFile("/data/zosys/data/vendor/five.bin", "12345"));
  ASSERT_TRUE(box_.WriteFile("/data/local/tmp/ten.bin", Pattern(10, 5)));
  // Java runs in the background here, so its stdout and stderr are gathered in a memory file and
  // read after it ends.
  android::base::unique_fd output(memfd_create("java_out", MFD_CLOEXEC));
  ASSERT_GE(output, 0);
  std::vector<std::string> argv = Java({
      "init",
      "size", "/data/vendor", "five.bin",
      "signal", "/data/local/tmp/up",
      "await", "/data/local/tmp/go",
      "size", "/data/vendor", "five.bin",
      "read", "/data/vendor", "five.bin", "5", "/data/local/tmp/x",
      "write", "/data/local/tmp/ten.bin", "/data/vendor", "t", "10",
      "prop", "vendor.a", "1",
      "init",
  });
  pid_t java = box_.Start(argv, -1, output.get(), output.get());
  ASSERT_GT(java, 0);
  // The two files keep the kill between the calls: "up" appears after the first size has
  // succeeded, and Java waits for "go" before calling again. Without them a later call could still
  // reach the living service.
  ASSERT_TRUE(box_.WaitForFile("/data/local/tmp/up", 60s));
  kill(service_, SIGKILL);
  // Reaping the service makes sure it is gone before Java may go on.
  box_.Wait(service_);
  ASSERT_TRUE(box_.WriteFile("/data/local/tmp/go", ""));
  int status = box_.Wait(java);
  std::string out(8192, '\0');
  // pread from offset 0, because the writer shares this descriptor's file position and has moved
  // it to the end. A failed read leaves an empty string.
  ssize_t n = pread(output.get(), out.data(), out.size(), 0);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  // A normal exit with 0 shows that failed calls were handled and did not abort the JVM.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  // The last init is false as well: the death of the service does not make a new init possible.
  EXPECT_EQ(out,
            "init true\nsize 5\nawait true\nsize -1\nread null\nwrite -1\nprop false\n"
            "init false\n");
}

}  // namespace
