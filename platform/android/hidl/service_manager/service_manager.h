// The registry of HIDL services: by interface descriptor and instance name,
// each service under every descriptor of its interface chain. Entries go
// as soon as their serving process dies (the manager holds the recipients
// of the death links it makes, for as long as it lives); watchers hear of
// every registration, and a watcher that dies loses its watches, as does
// every watcher of a process that does not take a notice within its bound.
// No call into another process holds the manager's serving threads: each
// is bounded and made on a lent thread (<hwbinder/CallBound.h>).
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
  // A registration's notices go to each watching process within this or
  // not at all (a notice waits only when the process has left a socket's
  // worth unread): one that does not read loses every watch it has, never
  // the registrant's time past this bound, nor the manager's threads.
  static constexpr std::chrono::seconds kNoticeBound{1};

  // The test seam: runs once the manager linked an object to its death: a
  // registering service in add, before its entries are made (the
  // manager's threads are free meanwhile), or a callback in
  // registerForNotifications, before its watch is made.
  enum class Linked { kService, kWatcher };
  using LinkedHook = std::function<void(const ::android::sp<IBase>& object, Linked kind)>;

  explicit ServiceManager(LinkedHook linked = nullptr);

  Return<::android::sp<IBase>> get(const hidl_string& fqName, const hidl_string& name) override;
  Return<bool> add(const hidl_string& name, const ::android::sp<IBase>& service) override;
  Return<bool> registerForNotifications(const hidl_string& fqName, const hidl_string& name,
                                        const ::android::sp<IServiceNotification>& callback)
      override;

  // Forgets every entry of a service whose process died.
  void removeService(const ::android::wp<IBase>& service);
  // Forgets every watch of a watcher that died.
  void removeWatcher(const ::android::wp<IBase>& watcher);
  // Forgets every watch of the callback and of every other callback its
  // process serves (one that does not read).
  void removeWatcherProcess(const ::android::sp<IServiceNotification>& callback);

 private:
  using Key = std::pair<std::string, std::string>;
  struct Watch {
    Key key;
    ::android::sp<IServiceNotification> callback;
  };

  // Tells each watch of a registration (see kNoticeBound).
  void notifyAll(const std::vector<Watch>& told);
  // Tells the watcher (on a bounded call); false when it did not take the
  // notice, and every watch of its process is dropped.
  bool notify(const Watch& watch, bool preexisting);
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
