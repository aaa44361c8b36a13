// libcamera_ispinterface_jni.tolvek from a real JVM run with -Xcheck:jni in
// the device sandbox, against the ISP service double (a process of its own,
// registered with the service manager) and recording Surfaces: what the
// double received (streams, requests, decoded settings), what each Surface
// saw (connects, buffer counts, queued and cancelled buffers), and what
// Java saw.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <device_sandbox/device_sandbox.h>
#include <jvm_command.h>

namespace {

using namespace std::chrono_literals;

constexpr char kRecord[] = "/data/local/tmp/isp.log";

// How many lines of text are exactly line.
int Lines(const std::string& text, const std::string& line) {
  int count = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (text.compare(start, end - start, line) == 0) ++count;
    start = end + 1;
  }
  return count;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// "id NAME=N" lines of the Java output.
std::map<std::string, std::string> Ids(const std::string& out) {
  std::map<std::string, std::string> ids;
  std::regex line("id (\\w+)=(\\d+)");
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
    ids[(*it)[1]] = (*it)[2];
  }
  return ids;
}

class IspJvm : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(box_.ok()) << box_.error();
    ASSERT_GT(box_.Start({SERVICE_MANAGER_PATH, "--ready-file", "/data/local/tmp/sm.ready"}), 0);
    ASSERT_TRUE(box_.WaitForFile("/data/local/tmp/sm.ready", 30s));
  }

  void StartService(std::vector<std::string> options) {
    std::vector<std::string> argv = {ISPHAL_SERVICE_PATH, "--record", kRecord, "--ready-file",
                                     "/data/local/tmp/isp.ready"};
    argv.insert(argv.end(), options.begin(), options.end());
    service_ = box_.Start(argv);
    ASSERT_GT(service_, 0);
    ASSERT_TRUE(box_.WaitForFile("/data/local/tmp/isp.ready", 30s));
  }

  std::vector<std::string> Java(std::vector<std::string> args,
                                const std::string& classpath = QV_JAVA_CLASSES) {
    std::vector<std::string> argv = qv_android::JavaCommand(
        "com.tolvek.camera.isp.IspCheck", {ISP_JNI_PATH, ISP_TEST_NATIVES_PATH});
    for (size_t i = 0; i + 1 < argv.size(); ++i) {
      if (argv[i] == "-cp") argv[i + 1] = classpath;
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  // Runs a scenario to its end; expects "done" and no JNI check complaint.
  std::string Run(std::vector<std::string> args,
                  const std::string& classpath = QV_JAVA_CLASSES,
                  std::vector<std::string> environment = {}) {
    std::vector<std::string> argv = Java(args, classpath);
    if (!environment.empty()) {
      environment.insert(environment.begin(), "/usr/bin/env");
      argv.insert(argv.begin(), environment.begin(), environment.end());
    }
    qv_android::CommandResult result = box_.Run(argv);
    EXPECT_TRUE(result.exited_ok()) << result.out << result.err;
    EXPECT_EQ(qv_android::JniCheckComplaints(result.out, result.err), "");
    EXPECT_TRUE(Contains(result.out, "done\n")) << result.out << result.err;
    return result.out;
  }

  std::string Record() {
    std::string record;
    box_.ReadFile(kRecord, &record);
    return record;
  }

  qv_android::DeviceSandbox box_;
  pid_t service_ = -1;
};

TEST_F(IspJvm, CreateSetsUpStreamsAndConfiguresTheDevice) {
  StartService({});
  struct Case {
    const char* what;
    const char* jpegMaxSize;
    const char* metadataJpegMax;
    const char* jpegDims;
  } cases[] = {
      {"given size", "1000000", "5000000", "1000000x1"},
      {"static metadata + 262152", "0", "5000000", "5262152x1"},
      {"no metadata entry: width x height x 2", "0", "-1", "24000000x1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(box_.WriteFile(kRecord, ""));
    const std::string out = Run({"create", c.jpegMaxSize, c.metadataJpegMax});
    EXPECT_TRUE(Contains(out, "version 202112160\ncontext true\n")) << out;
    // Each Surface: connected for the camera with a listener, buffer count
    // min undequeued + 2, the one buffer dequeued for its strides cancelled.
    EXPECT_TRUE(Contains(out, std::string("created jpeg api=4 listener=1 count=4 dims=") +
                                  c.jpegDims + " usage=0x60033 held=0 queued=- cancelled=1 "))
        << out;
    EXPECT_TRUE(Contains(out, "created yuv api=4 listener=1 count=3 dims=4000x3000 usage=0x60033 "
                              "held=0 queued=- cancelled=2 "))
        << out;
    EXPECT_TRUE(Contains(out, "created tuning api=4 listener=1 count=3 dims=8192x1 usage=0x60033 "
                              "held=0 queued=- cancelled=3 "))
        << out;
    EXPECT_TRUE(Contains(out, "context false\n")) << out;
    for (const char* s : {"jpeg", "yuv", "tuning"}) {
      EXPECT_TRUE(Contains(out, std::string("destroyed ") + s + " api=0 ")) << out;
    }
    EXPECT_TRUE(Contains(box_.Log(), "setupOutputStream: tuning stream. id=103")) << box_.Log();
    EXPECT_EQ(Record(),
              "open\n"
              "configure inputs=2 outputs=2 callback=yes\n"
              "stream in id=7 size=18000000 strides=4032,4032 width=4000 height=3000 "
              "format=0x23 dataspace=0x8c20000 usage=0x3 reserved=0\n"
              "stream in id=8 size=401080320 strides=32640 width=16320 height=12288 "
              "format=0x20 dataspace=0x1 usage=0x3 reserved=0\n"
              "stream out id=101 size=0 strides=4000 width=4000 height=3000 format=0x21 "
              "dataspace=0x8c20000 usage=0x60033 reserved=0\n"
              "stream out id=102 size=0 strides=4032,4032,4032 width=4000 height=3000 "
              "format=0x23 dataspace=0x8c20000 usage=0x60033 reserved=0\n"
              "settings 0x800b000e=0 0x800b0003=0\n"
              "close\n");
  }
}

// Each early exit of nativeCreate after the device was opened: a released
// Surface, found before or after others were connected, and an input
// stream without strides, found once all three are.
TEST_F(IspJvm, ReleasedSurfaceThrowsAndLeavesTheDeviceClosed) {
  StartService({});
  const struct {
    const char* which;
    const char* thrown;
  } cases[] = {
      {"jpeg", "The jpeg output surface has been released"},
      {"yuv", "The yuv output surface has been released"},
      {"tuning", "The tuning output surface has been released"},
      {"stride", "IspStream.stride was not initialized"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.which);
    ASSERT_TRUE(box_.WriteFile(kRecord, ""));
    const std::string out = Run({"released", c.which});
    EXPECT_TRUE(Contains(out, std::string("threw ") + c.thrown + "\ncontext false\n")) << out;
    // Nothing stays connected, and the device was opened and closed again.
    EXPECT_FALSE(Contains(out, "api=4")) << out;
    EXPECT_EQ(Record(), "open\nclose\n");
  }
}

TEST_F(IspJvm, ConversionsBecomeRequestsAndResultsQueueTheirBuffers) {
  StartService({});
  const std::string out = Run({"convert"});
  std::map<std::string, std::string> id = Ids(out);
  ASSERT_EQ(id.size(), 4u) << out;
  // Input images the Java side held locked are unlocked before sending.
  EXPECT_TRUE(Contains(out, "img1 locked=false raw1 locked=true\n")) << out;
  EXPECT_TRUE(Contains(out, "raw1 locked=false meta2 locked=false\n")) << out;
  EXPECT_TRUE(Contains(out, "drained true\n")) << out;
  EXPECT_FALSE(Contains(out, "not drained")) << out;
  EXPECT_TRUE(Contains(out, "yuv2jpeg 6 threw java.lang.IllegalStateException: Image is not "
                            "initialized\n"))
      << out;
  EXPECT_TRUE(Contains(out, "yuv2jpeg 7 threw java.lang.IllegalStateException: Metadata is not "
                            "initialized\n"))
      << out;

  // Output buffers: the JPEG Surface's first buffer is 1, the YUV one's 2,
  // the tuning one's 3 (dequeued again after setup cancelled them).
  const std::string record = Record();
  const std::string in1 = "[7:" + id["img1"] + "/" + id["meta1"] + "]";
  const std::string raw = "[8:" + id["raw1"] + "/" + id["meta2"] + "]";
  const struct {
    const char* what;
    std::string lines;
  } requests[] = {
      {"YUV to JPEG: hint 0, crop for function type 3, remosaic 1, no orientation",
       "request n=1 in=" + in1 + " out=[101:1/-]\n"
       "settings 0x800b000e=0 0x800b0003=1 0xd0000=10,20,300,400 0x800b000b=1\n"},
      {"YUV to HEIF: orientation, no crop for function type 0",
       "request n=2 in=" + in1 + " out=[101:1/-]\n"
       "settings 0x800b000e=0 0x800b0003=0 0x70003=90\n"},
      {"RAW to JPEG: no hint; a short crop region counts as zeros; remosaic 2 not sent",
       "request n=3 in=" + raw + " out=[101:1/-]\nsettings 0x800b0003=0 0xd0000=0,0,0,0\n"},
      {"YUV to YUV: no input list still sends; a null crop region counts as zeros",
       "request n=4 in=[] out=[102:2/-]\nsettings 0x800b0003=1 0xd0000=0,0,0,0\n"},
      {"RAW to YUV: the tuning buffer goes with the output",
       "request n=5 in=" + raw + " out=[102:2/3]\nsettings 0x800b0003=0 0x800b000b=1\n"},
  };
  for (const auto& r : requests) EXPECT_TRUE(Contains(record, r.lines)) << r.what << "\n" << record;
  EXPECT_FALSE(Contains(record, "request n=6")) << record;
  EXPECT_FALSE(Contains(record, "request n=7")) << record;
  // Results came from the double's thread: three JPEG/HEIF buffers, two
  // YUV and one tuning buffer queued.
  EXPECT_TRUE(Contains(out, "converted jpeg api=4 listener=1 count=4 dims=5262152x1 "
                            "usage=0x60033 held=0 queued=1,1,1 cancelled=1 released=3\n"))
      << out;
  EXPECT_TRUE(Contains(out, "converted yuv api=4 listener=1 count=3 dims=4000x3000 "
                            "usage=0x60033 held=0 queued=2,2 cancelled=2 released=2\n"))
      << out;
  EXPECT_TRUE(Contains(out, "converted tuning api=4 listener=1 count=3 dims=8192x1 "
                            "usage=0x60033 held=0 queued=3 cancelled=3 released=1\n"))
      << out;
}

TEST_F(IspJvm, ThousandRequestsWithFailuresLeaveNoBufferHeld) {
  StartService({"--refuse-requests", "7:3", "--fail-results", "5:1", "--hold-one-result"});
  const std::string out = Run({"leak", "1000", "25"});
  EXPECT_TRUE(Contains(out, "repeats true\ndrained true\n")) << out;
  for (const char* s : {"jpeg", "yuv", "tuning"}) {
    EXPECT_TRUE(Contains(out, std::string("after ") + s + " api=4 ")) << out;
  }
  EXPECT_FALSE(Contains(out, "stuck")) << out;
  std::smatch held;
  std::regex heldRe("held=(\\d+)");
  for (std::sregex_iterator it(out.begin(), out.end(), heldRe), end; it != end; ++it) {
    EXPECT_EQ((*it)[1], "0") << out;
  }
  // Each kind of failure happened.
  const std::string record = Record();
  EXPECT_TRUE(Contains(record, "status=-1")) << "failed results";
  EXPECT_TRUE(Contains(box_.Log(), "processImgRequest failed. error: BUSY")) << "refused requests";
  EXPECT_TRUE(Contains(box_.Log(), "is already in flight")) << "repeated numbers";
}

// Two destroys of one object race a converting and a querying thread:
// the Java process lives, the object ends without a context, and every
// buffer a conversion took went back to its Surface.
TEST_F(IspJvm, DestroyRacingConversionsAndQueries) {
  StartService({});
  constexpr int kRounds = 20;
  const std::string out = Run({"destroy-race", std::to_string(kRounds)});
  for (int round = 0; round < kRounds; ++round) {
    EXPECT_TRUE(Contains(out, "round " + std::to_string(round) + " context false\n")) << out;
  }
  EXPECT_TRUE(Contains(out, "drained true\n")) << out;
}

// Six threads convert while the object is destroyed and created again:
// no conversion uses a buffer the destroy let go, and every device opened
// is closed.
TEST_F(IspJvm, RecreateWhileSixThreadsConvert) {
  StartService({});
  constexpr int kRounds = 200;
  // Freed memory is overwritten, so a conversion that used a buffer the
  // destroy freed would read garbage instead of the stale values.
  const std::string out = Run({"recreate-race", std::to_string(kRounds)}, QV_JAVA_CLASSES,
                              {"GLIBC_TUNABLES=glibc.malloc.perturb=165"});
  EXPECT_TRUE(Contains(out, "context true\n")) << out;
  EXPECT_TRUE(Contains(out, "drained true\n")) << out;
  const std::string record = Record();
  EXPECT_EQ(Lines(record, "open"), kRounds + 1) << record;
  EXPECT_EQ(Lines(record, "close"), kRounds + 1) << record;
}

// A destroy while a conversion waits for the service waits for it: the
// Surfaces are disconnected, and the device closed, only after the
// conversion is done with the buffer it dequeued.
TEST_F(IspJvm, DestroyWaitsForAConversionInProgress) {
  const std::string release = "/data/local/tmp/release";
  StartService({"--hold-requests", release});
  const std::string out = Run({"destroy-waits", kRecord, release});
  EXPECT_TRUE(Contains(out, "destroyed during the conversion false\n")) << out;
  EXPECT_TRUE(Contains(out, "context false\ndrained true\n")) << out;
  const std::string record = Record();
  const size_t request = record.find("request n=1 ");
  ASSERT_NE(request, std::string::npos) << record;
  EXPECT_NE(record.find("close\n", request), std::string::npos) << record;
}

// One object's destroy waits for its conversion, held in the service; the
// creation and destruction of another object are answered meanwhile.
TEST_F(IspJvm, OneObjectsWaitHoldsNoOtherObject) {
  const std::string release = "/data/local/tmp/release";
  StartService({"--hold-requests", release});
  const std::string out =
      Run({"destroy-holds-no-other", kRecord, release, "/dev/__log__/main.log"});
  EXPECT_TRUE(Contains(out, "request held true\ndestroy waits true\n")) << out;
  EXPECT_TRUE(Contains(out, "other context true\nother context false\n")) << out;
  EXPECT_TRUE(Contains(out, "other done while held true true\n")) << out;
  EXPECT_TRUE(Contains(out, "context false\n")) << out;
}

// Creates of one object at once: one context is left, and once it is
// destroyed no device is left open.
TEST_F(IspJvm, ConcurrentCreatesLeaveNoDeviceOpen) {
  StartService({});
  constexpr int kThreads = 8;
  const std::string out = Run({"create-race", std::to_string(kThreads)});
  EXPECT_TRUE(Contains(out, "context true\ncontext false\n")) << out;
  const std::string record = Record();
  EXPECT_EQ(Lines(record, "open"), kThreads) << record;
  EXPECT_EQ(Lines(record, "close"), kThreads) << record;
}

TEST_F(IspJvm, ServiceDeathReachesJavaAsEvent101) {
  StartService({});
  android::base::unique_fd output(memfd_create("java_out", MFD_CLOEXEC));
  ASSERT_GE(output, 0);
  pid_t java = box_.Start(Java({"death", "/data/local/tmp/created"}), -1, output.get(),
                          output.get());
  ASSERT_GT(java, 0);
  ASSERT_TRUE(box_.WaitForFile("/data/local/tmp/created", 60s));
  kill(service_, SIGKILL);
  box_.Wait(service_);
  int status = box_.Wait(java);
  std::string out(1 << 20, '\0');
  ssize_t n = pread(output.get(), out.data(), out.size(), 0);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_EQ(qv_android::JniCheckComplaints(out, ""), "");
  // The stored weak reference arrives with the event; a request after the
  // death fails in the transport and its buffer goes back.
  EXPECT_TRUE(Contains(out, "event 101 same=true main=false\n")) << out;
  EXPECT_TRUE(Contains(out, "drained true\n")) << out;
  EXPECT_TRUE(Contains(box_.Log(), "Transaction error in processImgRequest")) << box_.Log();
  EXPECT_TRUE(Contains(out, "dead jpeg api=4 listener=1 count=4 dims=5262152x1 usage=0x60033 "
                            "held=0 queued=- cancelled=1,1 "))
      << out;
  EXPECT_TRUE(Contains(out, "context false\ndone\n")) << out;
}

TEST_F(IspJvm, FeatureQueries) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    const char* indices;
  } cases[] = {
      // Two whole tuning indices; the 4-byte one is skipped.
      {"answered", {}, "[72623859790382856, -2]"},
      {"failed: the frame count and no index", {"--fail", "query=status"}, "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (service_ > 0) {
      kill(service_, SIGKILL);
      box_.Wait(service_);
      box_.Run({"rm", "-f", "/data/local/tmp/isp.ready"});
    }
    StartService(c.options);
    ASSERT_TRUE(box_.WriteFile(kRecord, ""));
    const std::string out = Run({"query"});
    for (const char* type : {"1", "2", "4", "0", "3", "5"}) {
      EXPECT_TRUE(Contains(out, std::string("query ") + type + " frames=3 indices=" + c.indices +
                                    "\n"))
          << out;
    }
    EXPECT_TRUE(Contains(out, "after destroy null\n")) << out;
    // Hints 1, 2 and 4 go as they are, every other feature type as 0.
    const std::string record = Record();
    const struct {
      const char* type;
      const char* settings;
    } sent[] = {{"1", "0xe0002=100 0xe0000=1000000001 0x800b000e=1 0x800a000e=2"},
                {"2", "0xe0002=200 0xe0000=1000000002 0x800b000e=2 0x800a000e=2"},
                {"4", "0xe0002=400 0xe0000=1000000004 0x800b000e=4 0x800a000e=2"},
                {"0", "0xe0002=0 0xe0000=1000000000 0x800b000e=0 0x800a000e=2"},
                {"3", "0xe0002=300 0xe0000=1000000003 0x800b000e=0 0x800a000e=2"},
                {"5", "0xe0002=500 0xe0000=1000000005 0x800b000e=0 0x800a000e=2"}};
    for (const auto& s : sent) {
      EXPECT_TRUE(Contains(record, std::string("query\nsettings ") + s.settings + "\n"))
          << s.type << "\n" << record;
    }
  }
}

TEST_F(IspJvm, ContextReleasedOffJavaDeletesItsGlobalReferences) {
  // No device: nothing publishes the context, so the test's reference is
  // its last one.
  StartService({"--fail", "open=status"});
  const std::string out = Run({"release-elsewhere"});
  EXPECT_TRUE(Contains(out, "collected true\n")) << out;
  EXPECT_TRUE(Contains(box_.Log(), "~IspInterfaceContext: X")) << box_.Log();
  EXPECT_FALSE(Contains(box_.Log(), "leaking JNI object references")) << box_.Log();
}

TEST_F(IspJvm, ContextLetGoByTheServiceGoesOnABinderThread) {
  StartService({});
  const std::string out = Run({"release-on-binder"});
  EXPECT_TRUE(Contains(out, "collected true\n")) << out;
  EXPECT_TRUE(Contains(box_.Log(), "~IspInterfaceContext: X")) << box_.Log();
  EXPECT_FALSE(Contains(box_.Log(), "leaking JNI object references")) << box_.Log();
}

TEST_F(IspJvm, ClassInitEndsTheProcessOnlyForARequiredMember) {
  StartService({});
  // IspStream without width: the process ends with the fatal text.
  qv_android::CommandResult missing = box_.Run(
      Java({"create", "0", "-1"},
           std::string(QV_JAVA_CLASSES_MISSING_REQUIRED) + ":" + QV_JAVA_CLASSES));
  EXPECT_FALSE(missing.exited_ok());
  EXPECT_FALSE(Contains(missing.out, "done")) << missing.out;
  EXPECT_TRUE(Contains(box_.Log() + missing.err, "can't find com/tolvek/camera/isp/IspStream.width"))
      << box_.Log() << missing.err;

  // No remosaic and no quick-shot field: logged, and the bridge works on.
  const std::string out =
      Run({"create", "0", "5000000"},
          std::string(QV_JAVA_CLASSES_MISSING_OPTIONAL) + ":" + QV_JAVA_CLASSES);
  EXPECT_TRUE(Contains(out, "context true\n")) << out;
  EXPECT_TRUE(Contains(box_.Log(), "no remosaic field")) << box_.Log();
  EXPECT_TRUE(Contains(box_.Log(), "no isQuickShot field")) << box_.Log();
}

}  // namespace
