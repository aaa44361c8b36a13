#define LOG_TAG "hidl_service_manager"

#include "service_manager.h"

#include <system_error>
#include <thread>

#include <hidl/HidlBinderSupport.h>
#include <hwbinder/BpHwBinder.h>
#include <hwbinder/CallBound.h>
#include <log/log.h>

namespace qv_hidl {

namespace {

using ::android::sp;
using ::android::wp;
using ::android::hardware::hidl_death_recipient;
using ::android::hardware::hidl_vec;
using ::android::hardware::ScopedCallBound;
using IBase = ::android::hidl::base::V1_0::IBase;
using IServiceNotification = ::android::hidl::manager::V1_0::IServiceNotification;

// Removes what a dead process left behind.
class Reaper : public hidl_death_recipient {
 public:
  enum Kind { kService, kWatcher };
  Reaper(ServiceManager* manager, Kind kind) : mManager(manager), mKind(kind) {}
  void serviceDied(uint64_t, const wp<IBase>& who) override {
    if (mKind == kService) {
      mManager->removeService(who);
    } else {
      mManager->removeWatcher(who);
    }
  }

 private:
  ServiceManager* mManager;
  Kind mKind;
};

// The proxy of an object another process serves; null for one served here.
template <typename T>
::android::hardware::BpHwBinder* RemoteOf(const sp<T>& object) {
  if (object == nullptr || !object->isRemote()) return nullptr;
  sp<::android::hardware::IBinder> binder = ::android::hardware::toBinder<T>(object);
  return binder == nullptr ? nullptr : binder->remoteBinder();
}

// Whether the object is the one `who` names, or served by a process that
// is known to be gone (its other proxies die with it).
template <typename T>
bool Gone(const sp<T>& object, const wp<IBase>& who) {
  if (wp<IBase>(object) == who) return true;
  ::android::hardware::BpHwBinder* remote = RemoteOf(object);
  return remote != nullptr && remote->isDead();
}

// Whether two callbacks are one object (proxies of one object are one
// proxy here).
bool SameCallback(const sp<IServiceNotification>& a, const sp<IServiceNotification>& b) {
  return ::android::hardware::toBinder<IServiceNotification>(a) ==
         ::android::hardware::toBinder<IServiceNotification>(b);
}

// The process that serves a callback: its endpoint, one per process
// (empty for a callback served here).
std::string ProcessOf(const sp<IServiceNotification>& callback) {
  ::android::hardware::BpHwBinder* remote = RemoteOf(callback);
  return remote == nullptr ? std::string() : remote->endpoint();
}

// Whether two callbacks are served by one other process.
bool SameProcess(const sp<IServiceNotification>& a, const sp<IServiceNotification>& b) {
  const std::string process = ProcessOf(a);
  return !process.empty() && process == ProcessOf(b);
}

}  // namespace

ServiceManager::ServiceManager(LinkedHook linked)
    : mServiceReaper(new Reaper(this, Reaper::kService)),
      mWatcherReaper(new Reaper(this, Reaper::kWatcher)),
      mLinked(std::move(linked)) {}

ServiceManager::Return<sp<ServiceManager::IBase>> ServiceManager::get(const hidl_string& fqName,
                                                                      const hidl_string& name) {
  std::lock_guard<std::mutex> lock(mLock);
  auto it = mServices.find({fqName, name});
  return it == mServices.end() ? nullptr : it->second;
}

ServiceManager::Return<bool> ServiceManager::add(const hidl_string& name,
                                                 const sp<IBase>& service) {
  if (service == nullptr || name.empty()) return false;
  std::vector<std::string> chain;
  {
    // A registrant slow to answer delays its own registration only.
    ScopedCallBound bound(kChainBound);
    Return<void> read = service->interfaceChain([&](const hidl_vec<hidl_string>& descriptors) {
      for (const hidl_string& d : descriptors) chain.push_back(d);
    });
    if (!read.isOk() || chain.empty()) {
      ALOGE("add %s: cannot read the interface chain", name.c_str());
      return false;
    }
  }
  if (service->isRemote()) {
    ScopedCallBound bound(kLinkBound);
    Return<bool> linked = service->linkToDeath(mServiceReaper, 0);
    if (!linked.isOk() || !linked) {
      ALOGE("add %s: the service is gone, or it cannot be watched", name.c_str());
      return false;
    }
  }
  if (mLinked) mLinked(service, Linked::kService);
  std::vector<Watch> told;
  // What the new entries replace goes after the lock is let go: a proxy
  // that goes tells its owner.
  std::vector<sp<IBase>> replaced;
  {
    std::lock_guard<std::mutex> lock(mLock);
    // Dead since it was linked: its death may have been handled before
    // these entries were made.
    if (Gone(service, nullptr)) {
      ALOGE("add %s: the service died while it registered", name.c_str());
      return false;
    }
    for (const std::string& descriptor : chain) {
      sp<IBase>& entry = mServices[{descriptor, name}];
      if (entry != nullptr) replaced.push_back(std::move(entry));
      entry = service;
      auto watches = mWatches.equal_range({descriptor, name});
      for (auto it = watches.first; it != watches.second; ++it) {
        told.push_back({it->first, it->second});
      }
    }
  }
  ALOGI("registered %s/%s", chain.front().c_str(), name.c_str());
  notifyAll(told);
  return true;
}

ServiceManager::Return<bool> ServiceManager::registerForNotifications(
    const hidl_string& fqName, const hidl_string& name, const sp<IServiceNotification>& callback) {
  if (callback == nullptr || fqName.empty() || name.empty()) return false;
  const Key key{fqName, name};
  // A callback watches a name once, however often it asks: a registration
  // tells each watch, and each watch is linked to its watcher's death.
  bool watching;
  {
    std::lock_guard<std::mutex> lock(mLock);
    watching = watchedLocked(key, callback);
  }
  if (!watching && callback->isRemote()) {
    ScopedCallBound bound(kLinkBound);
    Return<bool> linked = callback->linkToDeath(mWatcherReaper, 0);
    if (!linked.isOk() || !linked) return false;
    if (mLinked) mLinked(callback, Linked::kWatcher);
  }
  bool present;
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (Gone(callback, nullptr)) return false;
    if (!watchedLocked(key, callback)) mWatches.emplace(key, callback);
    present = mServices.count(key) != 0;
  }
  if (present) {
    ScopedCallBound bound(kNoticeBound);
    notify({key, callback}, true);
  }
  return true;
}

bool ServiceManager::watchedLocked(const Key& key, const sp<IServiceNotification>& callback) const {
  auto watches = mWatches.equal_range(key);
  for (auto it = watches.first; it != watches.second; ++it) {
    if (SameCallback(it->second, callback)) return true;
  }
  return false;
}

void ServiceManager::notifyAll(const std::vector<Watch>& told) {
  // One notice per callback (each watches a name once), and the notices
  // of each watching process in order on a thread of their own, within one
  // notice bound: a process that does not read costs this registration
  // that bound once, whoever else watches, and loses every watch it has
  // at the first notice it does not take, so it costs later ones nothing.
  std::map<std::string, std::vector<const Watch*>> byProcess;
  for (const Watch& watch : told) byProcess[ProcessOf(watch.callback)].push_back(&watch);
  const auto tell = [this](const std::vector<const Watch*>& watches) {
    ScopedCallBound bound(kNoticeBound);
    for (const Watch* watch : watches) {
      if (!notify(*watch, false)) return;
    }
  };
  std::vector<const std::vector<const Watch*>*> untold;
  {
    // This serving thread only waits for them: lent meanwhile.
    ScopedCallBound lent(kNoticeBound);
    std::vector<std::thread> tellers;
    for (const auto& process : byProcess) {
      try {
        tellers.emplace_back(tell, std::cref(process.second));
      } catch (const std::system_error& e) {
        ALOGE("no thread to send notices on (%s)", e.what());
        untold.push_back(&process.second);
      }
    }
    for (std::thread& teller : tellers) teller.join();
  }
  // No thread to tell them on: told on this one, each within its bound.
  for (const auto* watches : untold) tell(*watches);
}

bool ServiceManager::notify(const Watch& watch, bool preexisting) {
  Return<void> told =
      watch.callback->onRegistration(watch.key.first, watch.key.second, preexisting);
  if (told.isOk()) return true;
  ALOGE("a watcher of %s/%s did not take its notice (%s); its process's watches are dropped",
        watch.key.first.c_str(), watch.key.second.c_str(), told.description().c_str());
  removeWatcherProcess(watch.callback);
  return false;
}

void ServiceManager::removeService(const wp<IBase>& service) {
  // Let go of after the lock (see add).
  std::vector<sp<IBase>> removed;
  std::lock_guard<std::mutex> lock(mLock);
  for (auto it = mServices.begin(); it != mServices.end();) {
    if (Gone(it->second, service)) {
      ALOGI("%s/%s died", it->first.first.c_str(), it->first.second.c_str());
      removed.push_back(std::move(it->second));
      it = mServices.erase(it);
    } else {
      ++it;
    }
  }
}

void ServiceManager::removeWatcherProcess(const sp<IServiceNotification>& callback) {
  // Let go of after the lock (see add).
  std::vector<sp<IServiceNotification>> removed;
  std::lock_guard<std::mutex> lock(mLock);
  for (auto it = mWatches.begin(); it != mWatches.end();) {
    if (SameCallback(it->second, callback) || SameProcess(it->second, callback)) {
      removed.push_back(std::move(it->second));
      it = mWatches.erase(it);
    } else {
      ++it;
    }
  }
}

void ServiceManager::removeWatcher(const wp<IBase>& watcher) {
  // Let go of after the lock (see add).
  std::vector<sp<IServiceNotification>> removed;
  std::lock_guard<std::mutex> lock(mLock);
  for (auto it = mWatches.begin(); it != mWatches.end();) {
    if (Gone(it->second, watcher)) {
      removed.push_back(std::move(it->second));
      it = mWatches.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace qv_hidl
