// A holding_service process of a test's own, look-ups at the test's
// service manager, and death notices, for the tests that meet real
// services.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include <android-base/unique_fd.h>
#include <android/hidl/base/1.0/IBase.h>
#include <hidl/HidlSupport.h>
#include <hidl/ServiceManagement.h>

#include "hidl_test_support.h"

namespace qv_hidl_test {

// The descriptors of a serving process on a device.
inline constexpr rlim_t kDeviceDescriptors = 1024;

inline bool DeviceDescriptorLimit() {
  rlimit limit = {kDeviceDescriptors, kDeviceDescriptors};
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// The descriptor moved above those a started program is given (0-3).
inline int AboveStandard(int fd) {
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  close(fd);
  return moved;
}

// A holding_service process of the test's own (up to 64 serving
// threads), registered as `name`;
// with `hold`, its getHashChain calls wait until release(), and held()
// tells when that many wait at once.
class HoldingService {
 public:
  HoldingService(const std::string& name, int hold,
                 const std::function<bool()>& limit = nullptr)
      : endpoint_(qv_hidl_test::UnusedEndpointName()) {
    int held[2];
    int release[2];
    if (pipe2(held, O_CLOEXEC) != 0) return;
    held_.reset(held[0]);
    android::base::unique_fd heldWrite(AboveStandard(held[1]));
    if (pipe2(release, O_CLOEXEC) != 0) return;
    android::base::unique_fd releaseRead(AboveStandard(release[0]));
    release_.reset(release[1]);
    const int heldChild = heldWrite.get();
    const int releaseChild = releaseRead.get();
    pid_ = qv_hidl_test::StartReadyProgram(
        {HOLDING_SERVICE_PATH, "--name", name, "--endpoint", endpoint_, "--hold",
         std::to_string(hold), "--held-fd", std::to_string(heldChild), "--release-fd",
         std::to_string(releaseChild)},
        [&] {
          return fcntl(heldChild, F_SETFD, 0) == 0 && fcntl(releaseChild, F_SETFD, 0) == 0 &&
                 (!limit || limit());
        });
  }
  ~HoldingService() { qv_hidl_test::KillAndWait(pid_); }
  pid_t pid() const { return pid_; }
  const std::string& endpoint() const { return endpoint_; }
  bool alive() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  // True once as many calls as it holds wait at once (bounded).
  bool held() {
    pollfd p = {held_.get(), POLLIN, 0};
    char byte;
    return poll(&p, 1, 60000) == 1 && read(held_.get(), &byte, 1) == 1;
  }
  // A byte, not only the end: forked children may hold the descriptor too.
  void release() {
    if (release_ >= 0 && write(release_.get(), "r", 1) != 1) release_.reset();
    release_.reset();
  }
  // Ends it now (SIGKILL), as a crash would.
  void kill() {
    qv_hidl_test::KillAndWait(pid_);
    pid_ = -1;
  }

 private:
  std::string endpoint_;
  android::base::unique_fd held_;
  android::base::unique_fd release_;
  pid_t pid_ = -1;
};

// Tells of the death of the service it is linked to.
class DeathNotice : public android::hardware::hidl_death_recipient {
 public:
  void serviceDied(uint64_t, const android::wp<android::hidl::base::V1_0::IBase>&) override {
    std::lock_guard<std::mutex> lock(mLock);
    mDied = true;
    mChanged.notify_all();
  }
  // True once told (bounded).
  bool await() {
    std::unique_lock<std::mutex> lock(mLock);
    return mChanged.wait_for(lock, std::chrono::seconds(60), [this] { return mDied; });
  }

 private:
  std::mutex mLock;
  std::condition_variable mChanged;
  bool mDied = false;
};

inline android::sp<android::hidl::base::V1_0::IBase> GetService(const std::string& name) {
  auto services = android::hardware::defaultServiceManager();
  if (services == nullptr) return nullptr;
  using android::hidl::base::V1_0::IBase;
  android::hardware::Return<android::sp<IBase>> got = services->get(IBase::descriptor, name);
  return got.isOk() ? android::sp<IBase>(got) : nullptr;
}

}  // namespace qv_hidl_test
