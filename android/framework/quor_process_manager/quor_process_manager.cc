// The client singleton and its C entry points.
#include <quor_process_manager/QuorProcessManagerImpl.h>

#include <binder/IServiceManager.h>
#include <log/log.h>
#include <quor_process_manager/IProcessManager.h>

namespace android {

namespace {

// Keeps one client object per process behind a lock and exposes its creation and destruction as C
// functions. Each setSchedFifo call looks the service up anew and sends one request, so no binder
// is held between calls.
constexpr char kLogTag[] = "QuorProcessManagerImpl";

// Guards gInstance in both creation and destruction.
std::mutex gInstanceLock;
QuorProcessManagerImpl* gInstance = nullptr;

}  // namespace

QuorProcessManagerImpl::QuorProcessManagerImpl() = default;
QuorProcessManagerImpl::~QuorProcessManagerImpl() = default;

QuorProcessManagerImpl* QuorProcessManagerImpl::getInstance() {
  std::lock_guard<std::mutex> lock(gInstanceLock);
  if (gInstance == nullptr) gInstance = new QuorProcessManagerImpl;
  return gInstance;
}

bool QuorProcessManagerImpl::setSchedFifo(std::vector<int> tids, int64_t value, int pid,
                                          int mode) {
  __android_log_print(ANDROID_LOG_INFO, kLogTag, "setSchedFifo pid:%d, mode:%d", pid, mode);
  sp<IBinder> binder = defaultServiceManager()->getService(String16("ProcessManager"));
  if (binder == nullptr) return false;
  // Cannot be null: asInterface returns null only for a null binder, which was ruled out above.
  sp<IProcessManager> manager = IProcessManager::asInterface(binder);
  manager->beginSchedThreads(std::vector<int32_t>(tids.begin(), tids.end()), value, pid, mode);
  return true;
}

namespace {

// Creation hands out the same bare pointer each time without counting, so one destroy ends it for
// all holders, who must not use it afterwards.
void DestroyInstance(QuorProcessManagerImpl* instance) {
  std::lock_guard<std::mutex> lock(gInstanceLock);
  // Forget the singleton first, so a later create makes a new one.
  if (instance == gInstance) gInstance = nullptr;
  delete instance;
}

}  // namespace

}  // namespace android

extern "C" android::QuorProcessManagerImpl* createQuorProcessManager() {
  return android::QuorProcessManagerImpl::getInstance();
}

extern "C" void destroyQuorProcessManager(android::QuorProcessManagerImpl* instance) {
  if (instance == nullptr) return;
  android::DestroyInstance(instance);
}
