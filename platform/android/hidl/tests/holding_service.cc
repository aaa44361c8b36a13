// holding_service --name NAME --endpoint ENDPOINT --ready-fd FD
//                 [--hold N --held-fd FD --release-fd FD]:
// registers an IBase service under NAME with the test's service manager
// and serves it at ENDPOINT with up to 64 threads. With --hold, calls of
// getHashChain (answered by the service itself, where ping is answered by
// the runtime) wait until the release descriptor is readable (a byte, or
// its end) or 60 s have passed, and it writes a byte to the held
// descriptor once N of them wait at once; from the release on, they are
// answered at once.
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <android/hidl/base/1.0/IBase.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/ServiceManagement.h>
#include <hwbinder/ProcessState.h>

namespace {

using android::hardware::Return;
using android::hardware::Void;

class Holding : public android::hidl::base::V1_0::IBase {
 public:
  Holding(long hold, int heldFd) : mHold(hold), mHeldFd(heldFd), mReleased(hold == 0) {}

  void release() {
    std::lock_guard<std::mutex> lock(mLock);
    mReleased = true;
    mChanged.notify_all();
  }

  Return<void> getHashChain(getHashChain_cb answer) override {
    std::unique_lock<std::mutex> lock(mLock);
    if (++mRunning == mHold) (void)!write(mHeldFd, "h", 1);
    mChanged.wait_for(lock, std::chrono::seconds(60), [this] { return mReleased; });
    --mRunning;
    lock.unlock();
    answer({});
    return Void();
  }

 private:
  const long mHold;
  const int mHeldFd;
  std::mutex mLock;
  std::condition_variable mChanged;
  long mRunning = 0;
  bool mReleased;
};

}  // namespace

int main(int argc, char** argv) {
  std::string name;
  std::string endpoint;
  long hold = 0;
  int readyFd = -1;
  int heldFd = -1;
  int releaseFd = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--name") == 0) name = argv[i + 1];
    if (strcmp(argv[i], "--endpoint") == 0) endpoint = argv[i + 1];
    if (strcmp(argv[i], "--hold") == 0) hold = strtol(argv[i + 1], nullptr, 10);
    if (strcmp(argv[i], "--ready-fd") == 0) readyFd = atoi(argv[i + 1]);
    if (strcmp(argv[i], "--held-fd") == 0) heldFd = atoi(argv[i + 1]);
    if (strcmp(argv[i], "--release-fd") == 0) releaseFd = atoi(argv[i + 1]);
  }
  if (name.empty() || endpoint.empty() || readyFd < 0 || hold < 0 ||
      (hold > 0 && (heldFd < 0 || releaseFd < 0))) {
    return 2;
  }
  if (!android::hardware::ProcessState::initWithEndpointName(endpoint)) return 1;
  if (android::hardware::configureRpcThreadpool(64, false) != android::OK) return 1;
  android::sp<Holding> service = new Holding(hold, heldFd);
  if (hold > 0) {
    std::thread([service, releaseFd] {
      char byte;
      while (read(releaseFd, &byte, 1) < 0 && errno == EINTR) {
      }
      service->release();
    }).detach();
  }
  auto services = android::hardware::defaultServiceManager();
  if (services == nullptr || !services->add(name, service).withDefault(false)) return 1;
  if (write(readyFd, "ready\n", 6) != 6) return 1;
  close(readyFd);
  for (;;) pause();
}
