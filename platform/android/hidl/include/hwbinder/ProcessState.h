// This process's endpoint: the abstract local socket on which its served
// objects receive transactions, and the threads that serve them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <hwbinder/IBinder.h>
#include <utils/RefBase.h>

namespace android {
namespace hardware {

class ProcessState : public virtual RefBase {
 public:
  static sp<ProcessState> self();

  // Serves under a chosen name (the service manager); otherwise the
  // endpoint is "hwbinder:<pid>:<random>". Only before anything is served.
  static bool initWithEndpointName(const std::string& name);

  // Starts listening (once). Connections are served by at most the
  // configured number of threads (4 when none is set); a connection idle
  // for the idle timeout (30 s) is closed.
  void startThreadPool();
  status_t setThreadPoolConfiguration(size_t maxThreads, bool callerJoinsPool);
  // For tests that watch idle connections close: a shorter idle timeout.
  // Clients of this process reuse an idle connection for half of it.
  void setIdleConnectionTimeout(std::chrono::milliseconds timeout);
  // The caller serves until the process ends.
  void joinThreadPool();

  // Publishes a local object; its id is what peers address it by.
  uint64_t publish(const sp<BHwBinder>& binder);
  // The object behind an id published here, or null.
  sp<BHwBinder> lookup(uint64_t object) const;
  // Object 0: what a peer reaches without an id (the service manager).
  void setContextObject(const sp<BHwBinder>& binder);

  const std::string& endpoint() const;

 private:
  ProcessState();
};

}  // namespace hardware
}  // namespace android
