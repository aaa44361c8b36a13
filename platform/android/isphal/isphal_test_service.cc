// isphal_test_service --record FILE [options] (--ready-fd N | --ready-file F):
// a double of the ISP hardware service for tests. It registers
// IISPModule "internal/0", appends every call it receives to FILE (one
// line per call, stream, buffer list and decoded settings blob) and answers
// results from a thread of its own, through the ICallback of the last
// configuration: processEarlyResult, then processResult.
//
// Options:
//   --fail OP=MODE   OP open|configure|request|query|close; MODE status
//                    (answers INTERNAL_ERROR; open also no device),
//                    transport (the call fails in the transport) or die
//                    (the process ends inside the call)
//   --refuse-requests MOD:REM   requests whose number % MOD == REM are
//                    answered BUSY and get no result
//   --fail-results MOD:REM      their results carry INTERNAL_ERROR
//   --hold-one-result           a result waits until the next request or
//                    feature query arrives (so a request stays in flight)
//   --hold-requests FILE        a request, once recorded, is answered only
//                    when FILE exists (at most 60 s later)
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <android-base/file.h>
#include <android-base/parseint.h>
#include <android-base/unique_fd.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/Static.h>
#include <qrnisp/isp_metadata.h>
#include <vendor/korvanel/hardware/camera/isphal/1.0/BnHwDevice.h>
#include <vendor/korvanel/hardware/camera/isphal/1.0/BnHwISPModule.h>
#include <vendor/korvanel/hardware/camera/isphal/1.0/IISPModule.h>

namespace {

using android::sp;
using android::hardware::hidl_handle;
using android::hardware::hidl_vec;
using android::hardware::Return;
using android::hardware::Void;
using namespace vendor::korvanel::hardware::camera::isphal::V1_0;

// What a call of one operation does. An operation without a --fail option has kAnswer. DieIf acts
// on kDie, FlakyStub on kTransport, and the methods of the fake objects on kStatus.
enum class Mode { kAnswer, kStatus, kTransport, kDie };

// Selects request numbers by remainder: 3:1 matches 1, 4 and 7. A mod of 0 means that no rule was
// given; it is tested first, so the division never sees it.
struct Rule {
  uint32_t mod = 0;
  uint32_t rem = 0;
  bool matches(uint32_t n) const { return mod != 0 && n % mod == rem; }
};

struct Options {
  std::string record;
  std::map<std::string, Mode> fail;
  Rule refuse;
  Rule failResult;
  bool holdOne = false;
  std::string holdRequestsUntil;
  // Uses find because operator[] would insert an entry, and serving threads read this map without
  // a lock.
  Mode mode(const std::string& op) const {
    auto it = fail.find(op);
    return it == fail.end() ? Mode::kAnswer : it->second;
  }
};

// Written only while main parses the arguments, before the service is registered; from then on it
// is only read, so it has no lock.
Options gOptions;
std::mutex gRecordLock;

// Opens and closes the file for each line, so nothing is left in a buffer when DieIf ends the
// process. The lock keeps lines from different serving threads and the result thread one after the
// other. A line is dropped silently when the file cannot be opened.
void Record(const std::string& line) {
  std::lock_guard<std::mutex> lock(gRecordLock);
  android::base::unique_fd fd(open(gOptions.record.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd >= 0) android::base::WriteStringToFd(line + "\n", fd);
}

// Each method calls this first, so a fatal call leaves "open dies" in the record and not its usual
// line. _exit runs no destructors or exit handlers, and the caller gets no reply.
void DieIf(const std::string& op) {
  if (gOptions.mode(op) == Mode::kDie) {
    Record(op + " dies");
    _exit(3);
  }
}

std::string Hex(uint64_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << value;
  return out.str();
}

// "tag=v[,v...]" per entry, values by type; "invalid" for a bad blob.
std::string Settings(const hidl_vec<uint8_t>& blob) {
  std::vector<IspMetadataEntry> entries;
  if (decode_isp_metadata(blob.data(), blob.size(), &entries) != 0) return "invalid";
  std::string text;
  for (const IspMetadataEntry& e : entries) {
    text += (text.empty() ? "" : " ") + Hex(e.tag) + "=";
    // Floats and doubles are printed as the integer with the same bits, so a float 1.0 appears as
    // 1065353216.
    size_t element = e.type == ISP_METADATA_TYPE_BYTE ? 1
                     : e.type == ISP_METADATA_TYPE_INT64 || e.type == ISP_METADATA_TYPE_DOUBLE ? 8
                                                                                             : 4;
    for (size_t at = 0; at < e.size; at += element) {
      int64_t v = 0;
      if (element == 1) v = e.data[at];
      if (element == 4) {
        int32_t w;
        // Copied because entry data is only aligned to 4 bytes: after a first entry with 8 data
        // bytes, the second entry's data starts at offset 12 + 12 + 8 + 12 = 44, which is no
        // multiple of 8. Going through int32_t keeps the sign.
        memcpy(&w, e.data + at, 4);
        v = w;
      }
      if (element == 8) memcpy(&v, e.data + at, 8);
      text += (at ? "," : "") + std::to_string(v);
    }
  }
  return text;
}

// The buffer id a recording buffer carries after its descriptors.
std::string BufferId(const hidl_handle& handle) {
  const native_handle_t* h = handle.getNativeHandle();
  if (h == nullptr) return "-";
  if (h->numInts < 2 || h->numFds < 1) return "?";
  // A native handle's data holds the descriptors first, then the ints, so the id starts at numFds,
  // low word first: the ints 5 and 1 give 4294967301. The casts to uint32_t stop a negative low
  // word from filling the high half with ones.
  uint64_t id = static_cast<uint32_t>(h->data[h->numFds]) |
                uint64_t{static_cast<uint32_t>(h->data[h->numFds + 1])} << 32;
  return std::to_string(id);
}

// Writes stream:buffer/tuning for each buffer, with "!" when reserved is set. Buffer 7 on stream 0
// without a tuning buffer, then 8 with tuning buffer 9 on stream 1, gives "[0:7/-,1:8/9]".
std::string Buffers(const hidl_vec<ISPBuffer>& buffers) {
  std::string text;
  for (const ISPBuffer& b : buffers) {
    text += (text.empty() ? "" : ",") + std::to_string(b.streamId) + ":" + BufferId(b.buffer) +
            "/" + BufferId(b.tuningBuffer) + (b.reserved ? "!" : "");
  }
  return "[" + text + "]";
}

std::string Stream(const char* kind, const ISPStream& s) {
  std::string strides;
  for (uint32_t v : s.strides) strides += (strides.empty() ? "" : ",") + std::to_string(v);
  return std::string("stream ") + kind + " id=" + std::to_string(s.streamId) +
         " size=" + std::to_string(s.size) + " strides=" + strides +
         " width=" + std::to_string(s.width) + " height=" + std::to_string(s.height) +
         " format=" + Hex(static_cast<uint32_t>(s.format)) + " dataspace=" + Hex(s.dataspace) +
         " usage=" + Hex(s.usage) + " reserved=" + std::to_string(s.reserved);
}

// Sends results from a thread of its own, in the order they were queued.
class ResultSender {
 public:
  // mThread is the last member, so the lock, the condition and the queue exist before run uses
  // them. The detached thread never leaves its loop, so this object has to outlive it; FakeModule
  // holds on to its device, which contains it.
  ResultSender() : mThread([this] { run(); }) { mThread.detach(); }

  // Also decides where results already queued go, because run reads the callback when it takes a
  // result out, not when the result was queued.
  void setCallback(const sp<ICallback>& callback) {
    std::lock_guard<std::mutex> lock(mLock);
    mCallback = callback;
  }

  // An earlier held result goes out before the new one is stored, which keeps the order and leaves
  // at most one held. With holdOne, queueing 1, 2 and 3 sends 1 and 2 and holds 3.
  void queue(uint32_t number, Status status) {
    std::lock_guard<std::mutex> lock(mLock);
    releaseHeldLocked();
    if (gOptions.holdOne) {
      mHeld = ISPResult{number, status, {}};
    } else {
      mQueue.push_back(ISPResult{number, status, {}});
      mWake.notify_one();
    }
  }

  void releaseHeld() {
    std::lock_guard<std::mutex> lock(mLock);
    releaseHeldLocked();
  }

 private:
  // The caller must hold mLock, which is not recursive; that is why queue calls this and not
  // releaseHeld. A wake with nothing queued is absorbed by the predicate in run.
  void releaseHeldLocked() {
    if (mHeld) mQueue.push_back(*mHeld);
    mHeld.reset();
    mWake.notify_one();
  }

  void run() {
    for (;;) {
      ISPResult result;
      sp<ICallback> callback;
      {
        // The lock covers only the queue and the callback pointer. It is released before the calls
        // to the client, which may take long or lead to another request that needs the same lock
        // in queue.
        std::unique_lock<std::mutex> lock(mLock);
        mWake.wait(lock, [this] { return !mQueue.empty(); });
        result = mQueue.front();
        mQueue.pop_front();
        callback = mCallback;
      }
      // Without a callback the result is discarded and leaves no line in the record.
      if (callback == nullptr) continue;
      // Recorded before the client is called, so the line is there once the client reacts to the
      // result.
      Record("result n=" + std::to_string(result.requestNumber) +
             " status=" + std::to_string(static_cast<int32_t>(result.status)));
      // A client that went away is no concern of the service.
      callback->processEarlyResult(result).isOk();
      // Looking at isOk also marks the Return as checked; in libhidl a failed Return that is
      // destroyed unchecked aborts the process.
      callback->processResult(result).isOk();
    }
  }

  std::mutex mLock;
  std::condition_variable mWake;
  std::deque<ISPResult> mQueue;
  std::optional<ISPResult> mHeld;
  sp<ICallback> mCallback;
  std::thread mThread;
};

// Each method goes through DieIf, then records the call, then chooses its answer, so calls
// answered with an error are in the record too. The device is kept across close and open, and with
// it the last callback.
class FakeDevice : public IDevice {
 public:
  Return<Status> configureISPDevice(const ISPStreamConfiguration& config,
                                    const sp<ICallback>& callback) override {
    DieIf("configure");
    Record("configure inputs=" + std::to_string(config.inputStreams.size()) +
           " outputs=" + std::to_string(config.outputStreams.size()) +
           " callback=" + (callback != nullptr ? "yes" : "no"));
    for (const ISPStream& s : config.inputStreams) Record(Stream("in", s));
    for (const ISPStream& s : config.outputStreams) Record(Stream("out", s));
    Record("settings " + Settings(config.settings));
    // Returns before the callback is stored, so after a failed configuration results still go to
    // the callback of the last successful one.
    if (gOptions.mode("configure") == Mode::kStatus) return Status::INTERNAL_ERROR;
    mResults.setCallback(callback);
    return Status::OK;
  }

  // Accepts or refuses the batch as a whole. With --refuse-requests 4:3, a batch of 2 and 3 is
  // recorded completely, answered BUSY, and neither request gets a result.
  Return<Status> processImgRequest(const hidl_vec<ISPRequest>& requests) override {
    DieIf("request");
    bool refused = gOptions.mode("request") == Mode::kStatus;
    for (const ISPRequest& r : requests) {
      Record("request n=" + std::to_string(r.requestNumber) + " in=" + Buffers(r.inputBuffers) +
             " out=" + Buffers(r.outputBuffers));
      Record("settings " + Settings(r.settings));
      if (gOptions.refuse.matches(r.requestNumber)) refused = true;
    }
    // 6000 waits of 10 ms make the 60 s limit. The wait comes after recording, so a test can see
    // the request in the file before it creates the one that lets it go on. Requests about to be
    // refused wait as well.
    for (int waited = 0; !gOptions.holdRequestsUntil.empty() && waited < 6000 &&
                         access(gOptions.holdRequestsUntil.c_str(), F_OK) != 0;
         ++waited) {
      usleep(10000);
    }
    if (refused) {
      // A refused request queues nothing, so the result held from an earlier request must be
      // released here.
      mResults.releaseHeld();
      // The status mode wins over a refuse rule when both apply.
      return gOptions.mode("request") == Mode::kStatus ? Status::INTERNAL_ERROR : Status::BUSY;
    }
    // Results are queued before this call returns, so the sender thread may deliver one before the
    // client has the answer to its request.
    for (const ISPRequest& r : requests) {
      mResults.queue(r.requestNumber, gOptions.failResult.matches(r.requestNumber)
                                          ? Status::INTERNAL_ERROR
                                          : Status::OK);
    }
    return Status::OK;
  }

  // Answers three settings: two tuning indices and a tuning entry too short
  // to hold one, then a byte setting; frame count 3 whatever the outcome.
  Return<void> queryFeatureSetting(const hidl_vec<uint8_t>& settings,
                                   queryFeatureSetting_cb cb) override {
    DieIf("query");
    Record("query");
    Record("settings " + Settings(settings));
    // Comes before the failure answer, so a query that fails still releases the held result.
    mResults.releaseHeld();
    if (gOptions.mode("query") == Mode::kStatus) {
      cb(Status::INTERNAL_ERROR, 3, {});
      return Void();
    }
    // Stores the value low byte first in the given number of bytes: 0x0A0B0C0D in 4 bytes is 0D 0C
    // 0B 0A. Bytes past the eighth stay zero, so tuningIndex1 is FE, seven times FF, then four
    // zeros.
    auto index = [](const char* name, uint64_t value, size_t bytes) {
      FeatureSetting s;
      s.name = name;
      s.tag = 0x800B0011;
      s.type = 2;
      std::vector<uint8_t> data(bytes);
      for (size_t i = 0; i < bytes && i < 8; ++i) {
        data[i] = static_cast<uint8_t>(value >> (8 * i));
      }
      s.data = data;
      s.count = 1;
      s.frameNumber = 1;
      return s;
    };
    FeatureSetting level;
    level.name = "noiseLevel";
    level.tag = 0x800B0020;
    level.type = 0;
    level.data = std::vector<uint8_t>{200, 1};
    level.frameNumber = 2;
    // The short entry and the byte setting stand between the two full indices, so a reader that
    // stops at either of them misses tuningIndex1.
    std::vector<FeatureSetting> answer = {index("tuningIndex0", 0x0102030405060708ull, 8),
                                          index("tuningShort", 0x0A0B0C0D, 4), level,
                                          index("tuningIndex1", 0xFFFFFFFFFFFFFFFEull, 12)};
    cb(Status::OK, 3, answer);
    return Void();
  }

  Return<void> closeISPDevice() override {
    DieIf("close");
    Record("close");
    // A result still held is sent after the close, not dropped.
    mResults.releaseHeld();
    return Void();
  }

 private:
  ResultSender mResults;
};

class FakeModule : public IISPModule {
 public:
  Return<void> openISPDevice(openISPDevice_cb cb) override {
    DieIf("open");
    Record("open");
    if (gOptions.mode("open") == Mode::kStatus) {
      // Here the status mode answers NO_DEVICE, not INTERNAL_ERROR as in the other calls.
      cb(Status::NO_DEVICE, nullptr);
    } else {
      // The device is made at the first successful open and handed out again at later ones.
      if (mDevice == nullptr) mDevice = new FakeDevice();
      cb(Status::OK, mDevice);
    }
    return Void();
  }

 private:
  sp<FakeDevice> mDevice;
};

// Stubs that fail a chosen call in the transport, before the object sees it.
template <typename Bn, typename I>
class FlakyStub : public Bn {
 public:
  FlakyStub(const sp<I>& impl, uint32_t code, std::string op)
      : Bn(impl), mCode(code), mOp(std::move(op)) {}
  android::status_t onTransact(uint32_t code, const android::hardware::Parcel& data,
                               android::hardware::Parcel* reply, uint32_t flags,
                               typename Bn::TransactCallback cb) override {
    // Only the chosen method code fails; other codes go on to the generated stub. The object's
    // method does not run, so this line takes the place of the call's usual lines.
    if (code == mCode && gOptions.mode(mOp) == Mode::kTransport) {
      Record(mOp + " transport error");
      return android::FAILED_TRANSACTION;
    }
    return Bn::onTransact(code, data, reply, flags, cb);
  }

 private:
  const uint32_t mCode;
  const std::string mOp;
};

// Replaces the stub constructors registered for the interface descriptors. This has to happen
// before an object is first wrapped for the transport, so main calls it before registering the
// service.
void InstallFlakyStubs() {
  // HIDL numbers the methods of an interface from 1 in the order of their declaration; these codes
  // must follow the order in IDevice.
  static const std::map<std::string, uint32_t> kDeviceCodes = {
      {"configure", 1}, {"request", 2}, {"query", 3}, {"close", 4}};
  for (const auto& [op, code] : kDeviceCodes) {
    if (gOptions.mode(op) != Mode::kTransport) continue;
    // The function stays in the map after this loop, so it takes copies of the code and the name.
    android::hardware::details::getBnConstructorMap().set(
        IDevice::descriptor, [code = code, op = op](void* iface) -> sp<android::hardware::IBinder> {
          return new FlakyStub<BnHwDevice, IDevice>(static_cast<IDevice*>(iface), code, op);
        });
  }
  if (gOptions.mode("open") == Mode::kTransport) {
    android::hardware::details::getBnConstructorMap().set(
        IISPModule::descriptor, [](void* iface) -> sp<android::hardware::IBinder> {
          return new FlakyStub<BnHwISPModule, IISPModule>(static_cast<IISPModule*>(iface), 1,
                                                         "open");
        });
  }
}

// Reads "4:1" as mod 4 and rem 1. A mod of 0 is refused, because Rule uses it for "no rule". Text
// after the second number makes the parse fail.
bool ParseRule(const std::string& text, Rule* rule) {
  size_t colon = text.find(':');
  return colon != std::string::npos &&
         android::base::ParseUint(text.substr(0, colon), &rule->mod) && rule->mod > 0 &&
         android::base::ParseUint(text.substr(colon + 1), &rule->rem);
}

bool SayReady(const std::string& how, const std::string& where) {
  if (how == "--ready-fd") {
    int fd;
    if (!android::base::ParseInt(where, &fd)) return false;
    bool ok = android::base::WriteStringToFd("ready\n", fd);
    // Closing the descriptor lets a reader at the other end of a pipe see the end of input after
    // "ready".
    close(fd);
    return ok;
  }
  // Written under another name and then renamed, so whoever waits for the file never finds it
  // empty or half written.
  return android::base::WriteStringToFile("ready\n", where + ".tmp") &&
         rename((where + ".tmp").c_str(), where.c_str()) == 0;
}

}  // namespace

// Exits with 2 for bad arguments and with 1 when registering or reporting ready fails.
int main(int argc, char** argv) {
  std::string readyHow, readyWhere;
  static const std::map<std::string, Mode> kModes = {
      {"status", Mode::kStatus}, {"transport", Mode::kTransport}, {"die", Mode::kDie}};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    // The one option without a value is tested first, so it may come last. The branches after the
    // hasValue test can take argv[++i] without checking again.
    if (arg == "--hold-one-result") {
      gOptions.holdOne = true;
    } else if (!hasValue) {
      fprintf(stderr, "isphal_test_service: %s needs a value\n", arg.c_str());
      return 2;
    } else if (arg == "--hold-requests") {
      gOptions.holdRequestsUntil = argv[++i];
    } else if (arg == "--record") {
      gOptions.record = argv[++i];
    } else if (arg == "--ready-fd" || arg == "--ready-file") {
      readyHow = arg;
      readyWhere = argv[++i];
    } else if (arg == "--refuse-requests" || arg == "--fail-results") {
      if (!ParseRule(argv[++i], arg == "--refuse-requests" ? &gOptions.refuse
                                                           : &gOptions.failResult)) {
        fprintf(stderr, "isphal_test_service: bad rule %s\n", argv[i]);
        return 2;
      }
    } else if (arg == "--fail") {
      const std::string value = argv[++i];
      size_t eq = value.find('=');
      auto mode = eq == std::string::npos ? kModes.end() : kModes.find(value.substr(eq + 1));
      if (mode == kModes.end()) {
        fprintf(stderr, "isphal_test_service: bad --fail %s\n", value.c_str());
        return 2;
      }
      // "request=die" stores kDie under "request"; a later --fail for the same operation replaces
      // the earlier one.
      gOptions.fail[value.substr(0, eq)] = mode->second;
    } else {
      fprintf(stderr, "isphal_test_service: unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  if (gOptions.record.empty() || readyHow.empty()) {
    fprintf(stderr,
            "usage: isphal_test_service --record FILE [options] "
            "(--ready-fd N | --ready-file FILE)\n");
    return 2;
  }
  InstallFlakyStubs();
  // With several threads, one request waiting in --hold-requests does not block other calls. The
  // true says that main's own thread joins the pool, which it does at the end.
  android::hardware::configureRpcThreadpool(4, true);
  sp<FakeModule> module = new FakeModule();
  if (module->registerAsService("internal/0") != android::OK) return 1;
  // Reported only after registration succeeded, so a test that waits for it can look the service
  // up at once.
  if (!SayReady(readyHow, readyWhere)) return 1;
  android::hardware::joinRpcThreadpool();
  return 0;
}
