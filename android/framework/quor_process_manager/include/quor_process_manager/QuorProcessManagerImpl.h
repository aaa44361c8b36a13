// The process-manager client a host loads by name: one instance per
// process, reached through the C entry points below.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include <utils/LightRefBase.h>

namespace android {

class QuorProcessManagerImpl : public LightRefBase<QuorProcessManagerImpl> {
 public:
  // The instance, made on first use.
  static QuorProcessManagerImpl* getInstance();

  virtual ~QuorProcessManagerImpl();
  // True when the "ProcessManager" service was found and the request sent.
  virtual bool setSchedFifo(std::vector<int> tids, int64_t value, int pid, int mode);

 private:
  QuorProcessManagerImpl();
};

}  // namespace android

extern "C" {
android::QuorProcessManagerImpl* createQuorProcessManager();
void destroyQuorProcessManager(android::QuorProcessManagerImpl* instance);
}
