// The registry of HIDL services: by interface descriptor and instance name,
// each service under every descriptor of its interface chain. Entries go
// when their serving process dies; watchers hear of every registration.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <android/hidl/manager/1.0/IServiceManager.h>

namespace qv_hidl {

class ServiceManager : public ::android::hidl::manager::V1_0::IServiceManager {
 public:
  using IBase = ::android::hidl::base::V1_0::IBase;
  using IServiceNotification = ::android::hidl::manager::V1_0::IServiceNotification;
  template <typename T>
  using Return = ::android::hardware::Return<T>;
  using hidl_string = ::android::hardware::hidl_string;

  Return<::android::sp<IBase>> get(const hidl_string& fqName, const hidl_string& name) override;
  Return<bool> add(const hidl_string& name, const ::android::sp<IBase>& service) override;
  Return<bool> registerForNotifications(const hidl_string& fqName, const hidl_string& name,
                                        const ::android::sp<IServiceNotification>& callback)
      override;

  // Forgets every entry of a service whose process died.
  void removeService(const ::android::wp<IBase>& service);
  void removeWatcher(const ::android::wp<IBase>& watcher);

 private:
  using Key = std::pair<std::string, std::string>;
  struct Watch {
    Key key;
    ::android::sp<IServiceNotification> callback;
  };

  std::mutex mLock;
  std::map<Key, ::android::sp<IBase>> mServices;
  std::vector<Watch> mWatches;
};

}  // namespace qv_hidl
