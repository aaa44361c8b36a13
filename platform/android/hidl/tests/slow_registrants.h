// Registrants of the service manager as real processes: services slow to
// tell their interface chain, whole users of them, and a fresh process's
// look-up beside them.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <android/hidl/base/1.0/IBase.h>
#include <hidl/HidlSupport.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/ServiceManagement.h>

#include "holding_service_process.h"
#include "peer_process.h"

namespace qv_hidl_test {

// What registrants report.
inline constexpr int64_t kChainAsked = 1;
inline constexpr int64_t kRegistered = 2;
inline constexpr int64_t kNotRegistered = 3;

// An IBase whose interface chain is told only once the test lets it (a go
// byte each): reports kChainAsked when asked for it.
class SlowChain : public android::hidl::base::V1_0::IBase {
 public:
  explicit SlowChain(int control) : mControl(control) {}
  android::hardware::Return<void> interfaceChain(interfaceChain_cb answer) override {
    PeerProcess::Report(mControl, kChainAsked);
    PeerProcess::AwaitGo(mControl);
    answer(android::hardware::hidl_vec<android::hardware::hidl_string>{IBase::descriptor});
    return android::hardware::Void();
  }

 private:
  const int mControl;
};

// One process per uid given, each registering `each` SlowChain services at
// once ("<prefix>-<process>-<i>"), from a thread each; every registration
// reports kRegistered or kNotRegistered once it ends. All report on the
// one control socket and take their go bytes from it.
inline std::unique_ptr<PeerProcess> SlowRegistrants(const std::string& prefix,
                                                    const std::vector<uid_t>& uids, int each) {
  return std::make_unique<PeerProcess>([=](int control) {
    std::vector<pid_t> children;
    for (size_t p = 0; p < uids.size(); ++p) {
      const pid_t child = fork();
      if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        alarm(120);
        const uid_t uid = uids[p];
        if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(1);
        if (android::hardware::configureRpcThreadpool(each + 2, false) != android::OK) _exit(1);
        auto services = android::hardware::defaultServiceManager();
        if (services == nullptr) _exit(1);
        std::vector<std::thread> threads;
        for (int i = 0; i < each; ++i) {
          threads.emplace_back([&, i] {
            android::sp<android::hidl::base::V1_0::IBase> slow = new SlowChain(control);
            const std::string name = prefix + "-" + std::to_string(p) + "-" + std::to_string(i);
            PeerProcess::Report(control, services->add(name, slow).withDefault(false)
                                             ? kRegistered
                                             : kNotRegistered);
          });
        }
        for (std::thread& t : threads) t.join();
        _exit(0);
      }
      children.push_back(child);
    }
    // Holds the control socket's reads for the children until they end.
    for (pid_t child : children) {
      while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  });
}

// A fresh process's look-up of `name` (as `uid`) and a ping of what came
// back: reported 1 when it answered, 0 when no service came back, -2 when
// one came back and did not answer.
inline std::unique_ptr<PeerProcess> LookUpAndPing(const std::string& name, uid_t uid = 0) {
  return std::make_unique<PeerProcess>([name, uid](int control) {
    if (uid != getuid() && (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)) {
      return;
    }
    android::sp<android::hidl::base::V1_0::IBase> service = GetService(name);
    if (service == nullptr) {
      PeerProcess::Report(control, 0);
      return;
    }
    PeerProcess::Report(control, service->ping().isOk() ? 1 : -2);
  });
}

}  // namespace qv_hidl_test
