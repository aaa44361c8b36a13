// The in-process service registry, and the recording binder of the seam.
#include <binder/IServiceManager.h>
#include <binder/testing/RecordingBinder.h>

#include <map>
#include <mutex>
#include <string>

#include <utils/String8.h>

namespace android {

namespace {

// Keeps services in a map keyed by the String8 form of their name, with mLock guarding each
// access. Lookups return a strong reference, so a service stays alive for its caller even after
// reset empties the map.
class LocalServiceManager : public IServiceManager {
 public:
  sp<IBinder> getService(const String16& name) const override { return checkService(name); }
  sp<IBinder> checkService(const String16& name) const override {
    std::lock_guard<std::mutex> lock(mLock);
    auto it = mServices.find(String8(name).string());
    return it == mServices.end() ? nullptr : it->second;
  }
  status_t addService(const String16& name, const sp<IBinder>& service) override {
    // Null services are refused, so a null lookup result can only mean that the name is absent.
    if (service == nullptr || name.size() == 0) return BAD_VALUE;
    std::lock_guard<std::mutex> lock(mLock);
    // Adding a name again replaces the earlier service.
    mServices[String8(name).string()] = service;
    return OK;
  }
  void reset() {
    std::lock_guard<std::mutex> lock(mLock);
    mServices.clear();
  }

 private:
  mutable std::mutex mLock;
  std::map<std::string, sp<IBinder>> mServices;
};

LocalServiceManager* Manager() {
  // Initialised once, even with concurrent first calls; the static reference keeps the returned
  // raw pointer valid.
  static sp<LocalServiceManager> manager = new LocalServiceManager;
  return manager.get();
}

}  // namespace

sp<IServiceManager> defaultServiceManager() { return Manager(); }

namespace testing {

status_t RecordingBinder::transact(uint32_t code, const Parcel& data, Parcel*, uint32_t flags) {
  std::lock_guard<std::mutex> lock(mLock);
  // The bytes are copied because the parcel belongs to the caller and may be gone when a test
  // inspects the record.
  mTransactions.push_back({code, flags, std::vector<uint8_t>(data.data(), data.data() + data.dataSize())});
  return OK;
}

std::vector<RecordedTransaction> RecordingBinder::transactions() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mTransactions;
}

void ResetServiceManager() { Manager()->reset(); }

}  // namespace testing
}  // namespace android
