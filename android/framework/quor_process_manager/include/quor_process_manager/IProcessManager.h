// The framework process manager's binder interface "quor.IProcessManager",
// as far as this client uses it: the one-way beginSchedThreads (code 29).
#pragma once

#include <cstdint>
#include <vector>

#include <binder/IInterface.h>
#include <utils/String16.h>

namespace android {

class IProcessManager : public IInterface {
 public:
  enum : uint32_t { TRANSACTION_beginSchedThreads = 29 };

  static const String16 descriptor;
  static sp<IProcessManager> asInterface(const sp<IBinder>& binder);
  virtual const String16& getInterfaceDescriptor() const;
  // Used by asInterface for a null binder's answer when set; as the
  // interface generator provides it.
  static bool setDefaultImpl(const sp<IProcessManager>& impl);
  static const sp<IProcessManager>& getDefaultImpl();

  // Asks the service to run `tids` of `pid` with SCHED_FIFO; `value` is
  // passed through as the caller gives it. One-way: no outcome.
  virtual void beginSchedThreads(const std::vector<int32_t>& tids, int64_t value, int32_t pid,
                                 int32_t mode) = 0;
};

class BpProcessManager : public BpInterface<IProcessManager> {
 public:
  explicit BpProcessManager(const sp<IBinder>& remote);
  void beginSchedThreads(const std::vector<int32_t>& tids, int64_t value, int32_t pid,
                         int32_t mode) override;
};

}  // namespace android
