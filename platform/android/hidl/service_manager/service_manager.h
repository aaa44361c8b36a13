// The registry of HIDL services: by interface descriptor and instance name,
// each service under every descriptor of its interface chain. Entries go
// as soon as their serving process dies (the manager holds the recipients
// of the death links it makes, for as long as it lives); watchers hear of
// every registration, and a watcher that dies, or does not take a notice
// at once, loses its watches. No call into another process holds the
// manager's serving threads: each is bounded and made on a lent thread
// (<hwbinder/CallBound.h>).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <android/hidl/manager/1.0/IServiceManager.h>
#include <hidl/HidlSupport.h>

namespace qv_hidl {

class ServiceManager : public ::android::hidl::manager::V1_0::IServiceManager {
 public:
  using IBase = ::android::hidl::base::V1_0::IBase;
  using IServiceNotification = ::android::hidl::manager::V1_0::IServiceNotification;
  template <typename T>
  using Return = ::android::hardware::Return<T>;
  using hidl_string = ::android::hardware::hidl_string;

  // How long a registering service has to tell its interface chain.
  static constexpr std::chrono::seconds kChainBound{10};
  // How long a death link of a service or a watcher may take.
  static constexpr std::chrono::seconds kLinkBound{5};
  // A notice goes to a watcher within this or not at all (it waits only
  // when the watcher has left a socket's worth of notices unread): one
  // that does not read loses its watches, never the manager's threads.
  static constexpr std::chrono::seconds kNoticeBound{1};

  // The test seam: runs in add once a registering service is linked to
  // its death, before its entries are made (the manager's threads are
  // free meanwhile).
  using LinkedHook = std::function<void(const ::android::sp<IBase>& service)>;

  explicit ServiceManager(LinkedHook linked = nullptr);

  Return<::android::sp<IBase>> get(const hidl_string& fqName, const hidl_string& name) override;
  Return<bool> add(const hidl_string& name, const ::android::sp<IBase>& service) override;
  Return<bool> registerForNotifications(const hidl_string& fqName, const hidl_string& name,
                                        const ::android::sp<IServiceNotification>& callback)
      override;

  // Forgets every entry of a service whose process died.
  void removeService(const ::android::wp<IBase>& service);
  // Forgets every watch of a watcher that died or does not read.
  void removeWatcher(const ::android::wp<IBase>& watcher);

 private:
  using Key = std::pair<std::string, std::string>;
  struct Watch {
    Key key;
    ::android::sp<IServiceNotification> callback;
  };

  // Tells the watcher; one that does not take it loses its watches.
  void notify(const Watch& watch, bool preexisting);
  bool watchedLocked(const Key& key, const ::android::sp<IServiceNotification>& callback) const;

  // The runtime keeps only a weak pointer to a death recipient: these are
  // what keeps them.
  const ::android::sp<::android::hardware::hidl_death_recipient> mServiceReaper;
  const ::android::sp<::android::hardware::hidl_death_recipient> mWatcherReaper;

  const LinkedHook mLinked;

  std::mutex mLock;
  std::map<Key, ::android::sp<IBase>> mServices;
  // Each callback once per name it watches.
  std::multimap<Key, ::android::sp<IServiceNotification>> mWatches;
};

}  // namespace qv_hidl
