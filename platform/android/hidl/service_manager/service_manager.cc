#define LOG_TAG "hidl_service_manager"

#include "service_manager.h"

#include <log/log.h>

namespace qv_hidl {

namespace {


using ::android::sp;
using ::android::wp;
using ::android::hardware::hidl_death_recipient;
using ::android::hardware::hidl_vec;

// Removes what a dead process left behind.
class Reaper : public hidl_death_recipient {
 public:
  enum Kind { kService, kWatcher };
  Reaper(ServiceManager* manager, Kind kind) : mManager(manager), mKind(kind) {}
  void serviceDied(uint64_t, const wp<::android::hidl::base::V1_0::IBase>& who) override {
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

}  // namespace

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
  Return<void> read = service->interfaceChain([&](const hidl_vec<hidl_string>& descriptors) {
    for (const hidl_string& d : descriptors) chain.push_back(d);
  });
  if (!read.isOk() || chain.empty()) {
    ALOGE("add %s: cannot read the interface chain", name.c_str());
    return false;
  }
  Return<bool> linked = service->linkToDeath(new Reaper(this, Reaper::kService), 0);
  if (!linked.isOk() || !linked) {
    ALOGE("add %s: the service is gone, or no thread is left to watch it", name.c_str());
    return false;
  }
  std::vector<Watch> told;
  {
    std::lock_guard<std::mutex> lock(mLock);
    for (const std::string& descriptor : chain) {
      mServices[{descriptor, name}] = service;
      for (const Watch& watch : mWatches) {
        if (watch.key == Key{descriptor, name}) told.push_back(watch);
      }
    }
  }
  ALOGI("registered %s/%s", chain.front().c_str(), name.c_str());
  for (const Watch& watch : told) {
    watch.callback->onRegistration(watch.key.first, watch.key.second, false).isOk();
  }
  return true;
}

ServiceManager::Return<bool> ServiceManager::registerForNotifications(
    const hidl_string& fqName, const hidl_string& name, const sp<IServiceNotification>& callback) {
  if (callback == nullptr || fqName.empty() || name.empty()) return false;
  if (callback->isRemote()) {
    Return<bool> linked = callback->linkToDeath(new Reaper(this, Reaper::kWatcher), 0);
    if (!linked.isOk() || !linked) return false;
  }
  bool present;
  {
    std::lock_guard<std::mutex> lock(mLock);
    mWatches.push_back({{fqName, name}, callback});
    present = mServices.count({fqName, name}) != 0;
  }
  if (present) callback->onRegistration(fqName, name, true).isOk();
  return true;
}

void ServiceManager::removeService(const wp<IBase>& service) {
  std::lock_guard<std::mutex> lock(mLock);
  for (auto it = mServices.begin(); it != mServices.end();) {
    if (wp<IBase>(it->second) == service) {
      ALOGI("%s/%s died", it->first.first.c_str(), it->first.second.c_str());
      it = mServices.erase(it);
    } else {
      ++it;
    }
  }
}

void ServiceManager::removeWatcher(const wp<IBase>& watcher) {
  std::lock_guard<std::mutex> lock(mLock);
  for (auto it = mWatches.begin(); it != mWatches.end();) {
    if (wp<IBase>(it->callback) == watcher) {
      it = mWatches.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace qv_hidl
