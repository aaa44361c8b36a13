// HalInterface against the ISP service double in a process of its own
// (registered with a service manager of the test's own): each call's status
// for each way the service can answer, what reached the service, results on
// the service's threads, the death notice, and the settings blobs decoded
// by the metadata library.
#include "hal_interface.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <android-base/file.h>
#include <gtest/gtest.h>
#include <android_log_capture/log_capture.h>
#include <qrnisp/isp_metadata.h>

#include "hidl_test_support.h"
#include "isp_metadata_tags.h"

namespace {

using namespace std::chrono_literals;
using android::HalInterface;
using android::sp;
using android::hardware::hidl_vec;
using android::hardware::Return;
using android::hardware::Void;
namespace isphal = android::isphal;

// UNKNOWN_ERROR from utils/Errors.h as a plain number, the lowest 32-bit int. The other failure
// value in these tests, -32, is -EPIPE.
constexpr int kUnknownError = -2147483648;

// Records what the service sends back; waits are bounded.
class RecordingCallback : public isphal::ICallback, public android::hardware::hidl_death_recipient {
 public:
  // Runs on a binder thread while the test thread waits, so the text is changed under mLock and
  // the waiter is woken after each result.
  Return<void> processResult(const isphal::ISPResult& result) override {
    std::lock_guard<std::mutex> lock(mLock);
    mResults += "result " + std::to_string(result.requestNumber) + " " +
                std::to_string(static_cast<int32_t>(result.status)) + "\n";
    mChanged.notify_all();
    return Void();
  }
  // Adds its line without waking anyone, because waitForResults counts "result " lines alone.
  // Early lines still show up in the returned text in their order of arrival.
  Return<void> processEarlyResult(const isphal::ISPResult& result) override {
    std::lock_guard<std::mutex> lock(mLock);
    mResults += "early " + std::to_string(result.requestNumber) + "\n";
    return Void();
  }
  // Keeps the cookie next to the count so that a test can check which HalInterface made the link.
  void serviceDied(uint64_t cookie, const android::wp<android::hidl::base::V1_0::IBase>&) override {
    std::lock_guard<std::mutex> lock(mLock);
    mDeaths++;
    mCookie = cookie;
    mChanged.notify_all();
  }
  // Waits until at least count final results are in. After 20 seconds it returns whatever has
  // arrived, so the caller's comparison fails with the partial text instead of hanging.
  std::string waitForResults(size_t count) {
    std::unique_lock<std::mutex> lock(mLock);
    mChanged.wait_for(lock, 20s, [&] {
      size_t n = 0;
      // Stepping at one past each match keeps find from returning the same line again.
      for (size_t at = 0; (at = mResults.find("result ", at)) != std::string::npos; ++at) ++n;
      return n >= count;
    });
    return mResults;
  }
  // Returns the number of death notices, which is 0 when the wait ran out; the cookie is then 0 as
  // well.
  int waitForDeath(uint64_t* cookie) {
    std::unique_lock<std::mutex> lock(mLock);
    mChanged.wait_for(lock, 20s, [&] { return mDeaths > 0; });
    *cookie = mCookie;
    return mDeaths;
  }

 private:
  // Guards the text, the death count and the cookie, which binder threads write and the test
  // thread reads.
  std::mutex mLock;
  std::condition_variable mChanged;
  std::string mResults;
  int mDeaths = 0;
  uint64_t mCookie = 0;
};

// Turns a blob into text such as "800b0003=1 70003=90": the tag in hex, then its values in
// decimal, entries in blob order. A blob the library can't decode gives "invalid". Values are read
// as 32-bit integers, which fits the entries initMetadata writes; a 64-bit one would show as two
// numbers.
std::string Settings(const hidl_vec<uint8_t>& blob) {
  std::vector<IspMetadataEntry> entries;
  if (decode_isp_metadata(blob.data(), blob.size(), &entries) != 0) return "invalid";
  std::string text;
  for (const IspMetadataEntry& e : entries) {
    char tag[16];
    snprintf(tag, sizeof(tag), "%x", e.tag);
    text += std::string(text.empty() ? "" : " ") + tag + "=";
    // e.size counts bytes, so the four crop integers take 16 bytes and four rounds. memcpy reads
    // each value without asking for an aligned address.
    for (size_t at = 0; at < e.size; at += 4) {
      int32_t v;
      memcpy(&v, e.data + at, 4);
      text += (at ? "," : "") + std::to_string(v);
    }
  }
  return text;
}

// Gives each test its own service manager process and its own folder; the test then starts the
// service itself with the options it needs. The service writes what it receives to calls.log in
// that folder, and Calls reads it back.
class HalInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(manager_.ok());
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a string literal pointer.
    char folder[] = "/tmp/hal_interface_test.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    root_ = folder;
  }
  void TearDown() override {
    // -1 stands for no running service, either because none was started or because the test has
    // already stopped it.
    if (service_ > 0) qv_hidl_test::KillAndWait(service_);
    // With an error_code argument remove_all reports a failure there instead of throwing out of
    // TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  void StartService(std::vector<std::string> options) {
    std::vector<std::string> argv = {ISPHAL_SERVICE_PATH, "--record", root_ + "/calls.log"};
    argv.insert(argv.end(), options.begin(), options.end());
    service_ = qv_hidl_test::StartReadyProgram(argv);
    // A fatal gtest assertion returns from this helper, not from the test that called it.
    ASSERT_GT(service_, 0);
  }

  // The read's result is dropped on purpose of the caller's comparison: a record that doesn't
  // exist yet reads as the empty string.
  std::string Calls() {
    std::string calls;
    android::base::ReadFileToString(root_ + "/calls.log", &calls);
    return calls;
  }

  // One input stream whose numbers differ enough to be told apart in the record: 4000 x 3000 x 3 /
  // 2 gives size 18000000, and the strides of 4032 differ from the width. The settings hold two
  // entries, tuning hint 0 and flip 0, since no crop is given, orientation is -1 and remosaic is
  // 0.
  static isphal::ISPStreamConfiguration Config() {
    isphal::ISPStreamConfiguration config;
    isphal::ISPStream in{};
    in.streamId = 7;
    in.size = 4000 * 3000 * 3 / 2;
    in.strides = std::vector<uint32_t>{4032, 4032};
    in.width = 4000;
    in.height = 3000;
    in.format = 0x23;
    in.usage = 3;
    config.inputStreams = std::vector<isphal::ISPStream>{in};
    initMetadata(config.settings, 0, 0, nullptr, -1, 0);
    return config;
  }

  // Built with the fixture, before SetUp checks it, and destroyed after TearDown has stopped the
  // service that is registered with it.
  qv_hidl_test::ServiceManagerProcess manager_{SERVICE_MANAGER_PATH};
  std::string root_;
  pid_t service_ = -1;
};

// One call against each way the service may answer.
TEST_F(HalInterfaceTest, StatusOfEachCallForEachAnswer) {
  // Each row names the failure the service is told to produce, the call to make and the status
  // expected. A status failure must come out as UNKNOWN_ERROR and a transport failure as -32. A
  // row with notCalled set also runs without an open device.
  struct Case {
    const char* what;
    std::vector<std::string> options;
    const char* call;
    int expected;
    const char* notCalled;  // a record line the service must not have
  } cases[] = {
      {"configure answered", {}, "configure", 0, nullptr},
      {"configure status", {"--fail", "configure=status"}, "configure", kUnknownError, nullptr},
      {"configure transport", {"--fail", "configure=transport"}, "configure", -32, nullptr},
      {"request answered", {}, "request", 0, nullptr},
      {"request status", {"--fail", "request=status"}, "request", kUnknownError, nullptr},
      {"request transport", {"--fail", "request=transport"}, "request", -32, nullptr},
      {"query answered", {}, "query", 0, nullptr},
      {"query status", {"--fail", "query=status"}, "query", kUnknownError, nullptr},
      {"query transport", {"--fail", "query=transport"}, "query", -32, nullptr},
      {"close answered", {}, "close", 0, nullptr},
      {"close transport", {"--fail", "close=transport"}, "close", -32, nullptr},
      {"open answered", {}, "open", 0, nullptr},
      {"open status", {"--fail", "open=status"}, "open", kUnknownError, nullptr},
      {"open transport", {"--fail", "open=transport"}, "open", -32, nullptr},
      // No device open: refused before any service call.
      {"configure without device", {"--fail", "open=status"}, "configure", kUnknownError,
       "configure"},
      {"request without device", {"--fail", "open=status"}, "request", kUnknownError, "request"},
      {"query without device", {"--fail", "open=status"}, "query", kUnknownError, "query"},
      {"close without device", {"--fail", "open=status"}, "close", 0, "close"},
  };
  // Each row gets a fresh service, callback and HalInterface, so a failure option can't carry over
  // to the next one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartService(c.options);
    sp<RecordingCallback> callback = new RecordingCallback();
    sp<HalInterface> hal = new HalInterface();
    hal->init(callback, nullptr);
    // 1 is a value that no call here returns, so a row whose call name matches no branch below
    // fails.
    int status = 1;
    const std::string call = c.call;
    if (call == "configure") {
      status = hal->configureISPDevice(Config());
    } else if (call == "request") {
      isphal::ISPRequest request;
      request.requestNumber = 1;
      status = hal->processImageRequests({request});
    } else if (call == "query") {
      int frames = -1;
      std::vector<isphal::FeatureSetting> settings;
      status = hal->queryFeatureSetting(1, 100, 1000000, 1, frames, false, settings);
      if (status == 0) {
        EXPECT_EQ(frames, 3);
        EXPECT_EQ(settings.size(), 4u);
      }
    } else if (call == "close") {
      sp<isphal::IDevice> device;
      // Rows with a working service open a second device next to the one init holds, and close
      // that. The row without a device passes null, which must give 0 with no call made.
      if (c.notCalled == nullptr) ASSERT_EQ(hal->openISPDevice(device), 0);
      status = hal->closeISPDevice(device);
    } else if (call == "open") {
      sp<isphal::IDevice> device;
      status = hal->openISPDevice(device);
      // A device must come back exactly when the status is 0.
      EXPECT_EQ(device != nullptr, status == 0);
    }
    EXPECT_EQ(status, c.expected);
    if (c.notCalled != nullptr) {
      // The newline ties the name to the start of a record line, so the same word further along a
      // line doesn't count.
      EXPECT_EQ(Calls().find(std::string("\n") + c.notCalled), std::string::npos) << Calls();
    }
    hal->unInit();
    qv_hidl_test::KillAndWait(service_);
    // Back to -1 so that TearDown doesn't kill a process that has already been waited for. The
    // record is removed next, so the following row starts with an empty one.
    service_ = -1;
    std::filesystem::remove(root_ + "/calls.log");
  }
}

// A recipient is given here, yet init returns before it looks up the service. The empty record
// shows that no device was opened, and configure is refused for lack of one.
TEST_F(HalInterfaceTest, EmptyCallbackTouchesNothing) {
  StartService({});
  sp<HalInterface> hal = new HalInterface();
  hal->init(nullptr, new RecordingCallback());
  EXPECT_EQ(hal->configureISPDevice(Config()), kUnknownError);
  hal->unInit();
  EXPECT_EQ(Calls(), "");
}

TEST_F(HalInterfaceTest, ConfigurationRequestsAndResultsReachTheirPeers) {
  StartService({"--fail-results", "3:2"});
  sp<RecordingCallback> callback = new RecordingCallback();
  sp<HalInterface> hal = new HalInterface();
  hal->init(callback, callback);
  ASSERT_EQ(hal->configureISPDevice(Config()), 0);
  // The second request keeps its empty settings, which the service records as "settings invalid".
  // The first gets flip 1 and orientation 90, and its tuning hint of -1 adds no entry.
  std::vector<isphal::ISPRequest> requests(2);
  requests[0].requestNumber = 4;
  requests[1].requestNumber = 5;
  initMetadata(requests[0].settings, -1, 1, nullptr, 90, 0);
  ASSERT_EQ(hal->processImageRequests(requests), 0);
  // Waiting for both results before unInit puts "close" last in the record checked below. It also
  // shows the order per request: the early result, then the final one.
  EXPECT_EQ(callback->waitForResults(2),
            "early 4\nresult 4 0\nearly 5\nresult 5 -1\n");
  hal->unInit();
  EXPECT_EQ(Calls(),
            "open\n"
            "configure inputs=1 outputs=0 callback=yes\n"
            "stream in id=7 size=18000000 strides=4032,4032 width=4000 height=3000 "
            "format=0x23 dataspace=0x0 usage=0x3 reserved=0\n"
            "settings 0x800b000e=0 0x800b0003=0\n"
            "request n=4 in=[] out=[]\n"
            "settings 0x800b0003=1 0x70003=90\n"
            "request n=5 in=[] out=[]\n"
            "settings invalid\n"
            "result n=4 status=0\n"
            "result n=5 status=-1\n"
            "close\n");
}

TEST_F(HalInterfaceTest, QueryBlobCarriesTheCaptureParameters) {
  StartService({});
  sp<HalInterface> hal = new HalInterface();
  hal->init(new RecordingCallback(), nullptr);
  int frames = 0;
  std::vector<isphal::FeatureSetting> settings;
  // The exposure is larger than 32 bits can hold, so a value cut short on the way would show in
  // the record. The entries are expected in the order in which queryFeatureSetting adds them: 800,
  // 33000000000, 4, 2.
  ASSERT_EQ(hal->queryFeatureSetting(2, 800, 33000000000, 4, frames, true, settings), 0);
  ASSERT_EQ(settings.size(), 4u);
  EXPECT_EQ(settings[0].name, "tuningIndex0");
  EXPECT_EQ(settings[0].data.size(), 8u);
  hal->unInit();
  EXPECT_NE(Calls().find("query\nsettings 0xe0002=800 0xe0000=33000000000 0x800b000e=4 "
                         "0x800a000e=2\n"),
            std::string::npos)
      << Calls();
}

TEST_F(HalInterfaceTest, DeathOfTheServiceReachesTheRecipient) {
  StartService({});
  sp<RecordingCallback> callback = new RecordingCallback();
  sp<HalInterface> hal = new HalInterface();
  // One object serves as both callback and recipient, so results and the death notice land in the
  // same place.
  hal->init(callback, callback);
  // SIGKILL ends the service without letting it close anything, so the notice has to come from the
  // binder driver.
  kill(service_, SIGKILL);
  uint64_t cookie = 0;
  EXPECT_EQ(callback->waitForDeath(&cookie), 1);
  // The cookie must be the address of the HalInterface that made the link.
  EXPECT_EQ(cookie, reinterpret_cast<uint64_t>(hal.get()));
  // The device is gone: calls fail in the transport, and unInit is safe.
  EXPECT_EQ(hal->configureISPDevice(Config()), -32);
  hal->unInit();
}

TEST_F(HalInterfaceTest, NonZeroStatusLogsItsText) {
  const std::string log = root_ + "/log.txt";
  // Capture starts before the service and the calls, so the file holds the log lines of both
  // failures.
  ASSERT_EQ(qv_android::CaptureLogTo(log.c_str()), 0);
  StartService({"--fail", "configure=status", "--fail", "request=status"});
  sp<HalInterface> hal = new HalInterface();
  hal->init(new RecordingCallback(), nullptr);
  EXPECT_EQ(hal->configureISPDevice(Config()), kUnknownError);
  // Goes through to the service although configure failed: processImageRequests asks for an open
  // device and not for an earlier successful configure.
  EXPECT_EQ(hal->processImageRequests({isphal::ISPRequest{}}), kUnknownError);
  hal->unInit();
  std::string text;
  ASSERT_TRUE(android::base::ReadFileToString(log, &text));
  EXPECT_NE(text.find("configureISPDevice failed. error: INTERNAL_ERROR"), std::string::npos)
      << text;
  EXPECT_NE(text.find("processImgRequest failed. error: INTERNAL_ERROR"), std::string::npos)
      << text;
}

// nativeDestroy's unInit while other threads of the application convert,
// configure and query: two unInit calls (two destroys) race three callers.
// Every call gets a status (0, or no device once unInit took it, or a
// transport error on the device it already held); none may use a device
// unInit let go.
TEST_F(HalInterfaceTest, UnInitRacingCallsOnOtherThreads) {
  StartService({});
  sp<RecordingCallback> callback = new RecordingCallback();
  sp<HalInterface> hal = new HalInterface();
  hal->init(callback, callback);
  constexpr int kCallers = 3;
  // Guards the two counters and unInitDone. The unexpected counter is atomic because the callers
  // raise it outside this lock.
  std::mutex lock;
  std::condition_variable changed;
  int callsBeforeUnInit = 0;
  int sawNoDevice = 0;
  bool unInitDone = false;
  std::atomic<int> unexpected{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kCallers; ++t) {
    threads.emplace_back([&, t] {
      // The bound ends a caller that never meets its stop condition, so the joins below can
      // finish.
      for (int n = 0; n < 10000; ++n) {
        int status;
        if (t == 0) {
          isphal::ISPRequest request;
          request.requestNumber = static_cast<uint32_t>(n);
          status = hal->processImageRequests({request});
        } else if (t == 1) {
          status = hal->configureISPDevice(Config());
        } else {
          int frames = 0;
          std::vector<isphal::FeatureSetting> settings;
          status = hal->queryFeatureSetting(1, 100, 1000, 1, frames, false, settings);
        }
        if (status != 0 && status != kUnknownError && status != -32) ++unexpected;
        // Taken after the HAL call has returned, so the callers overlap inside HalInterface
        // instead of taking turns.
        std::lock_guard<std::mutex> guard(lock);
        ++callsBeforeUnInit;
        // Done once a call after unInit found no device.
        if (unInitDone && status == kUnknownError) {
          // A caller adds itself once and leaves, so the count reaches kCallers when each of the
          // three has seen a refusal.
          ++sawNoDevice;
          changed.notify_all();
          return;
        }
        changed.notify_all();
      }
    });
  }
  {
    std::unique_lock<std::mutex> guard(lock);
    // Lets nine calls go through in total, not three for each caller, so that unInit starts while
    // the callers are busy.
    ASSERT_TRUE(changed.wait_for(guard, 60s, [&] { return callsBeforeUnInit >= 3 * kCallers; }));
  }
  std::thread second([&] { hal->unInit(); });
  hal->unInit();
  second.join();
  {
    std::unique_lock<std::mutex> guard(lock);
    // Set after both unInit calls have returned; from then on a refused call is the expected end
    // of a caller's loop.
    unInitDone = true;
    EXPECT_TRUE(changed.wait_for(guard, 60s, [&] { return sawNoDevice == kCallers; }));
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(unexpected.load(), 0);
  // The device was closed once.
  const std::string calls = Calls();
  size_t closes = 0;
  // The newlines on both sides match a whole "close" record line. One match means that just one of
  // the two unInit calls got the device.
  for (size_t at = 0; (at = calls.find("\nclose\n", at)) != std::string::npos; ++at) ++closes;
  EXPECT_EQ(closes, 1u) << calls;
}

TEST(InitMetadata, Blobs) {
  const int crop[4] = {10, 20, 300, 400};
  // Each row leaves out or adds optional entries. Hint -1 and orientation -1 add nothing, while 0
  // counts as given for both; remosaic is added for 1 but not for 2. Flip appears in each expected
  // text.
  struct Case {
    const char* what;
    int hint, flip;
    const int* crop;
    int orientation, remosaic;
    const char* expected;
  } cases[] = {
      {"flip only", -1, 0, nullptr, -1, 0, "800b0003=0"},
      {"remosaic 2 adds nothing", -1, 1, nullptr, -1, 2, "800b0003=1"},
      {"everything", 0, 1, crop, 270, 1,
       "800b000e=0 800b0003=1 d0000=10,20,300,400 800b000b=1 70003=270"},
      {"hint 4, orientation 0", 4, 0, nullptr, 0, 0, "800b000e=4 800b0003=0 70003=0"},
  };
  for (const Case& c : cases) {
    // Starts with unrelated bytes to show that initMetadata replaces the old content and doesn't
    // append to it.
    hidl_vec<uint8_t> blob{1, 2, 3};
    initMetadata(blob, c.hint, c.flip, c.crop, c.orientation, c.remosaic);
    EXPECT_EQ(Settings(blob), c.expected) << c.what;
  }
}

}  // namespace
