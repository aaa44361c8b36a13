// Process-wide tables the generated code fills: how to wrap an
// implementation of a descriptor in its stub (Bn) or its passthrough
// wrapper (Bs), which stub already carries an implementation, and the
// scheduling and caller-id wishes of served objects.
#pragma once

#include <sched.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <android/hidl/base/1.0/IBase.h>
#include <hwbinder/IBinder.h>

namespace android {
namespace hardware {
namespace details {

template <typename K, typename V>
class ConcurrentMap {
 public:
  void set(const K& k, const V& v) {
    std::lock_guard<std::mutex> lock(mMutex);
    mMap[k] = v;
  }
  V get(const K& k, const V& fallback = V()) const {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mMap.find(k);
    return it == mMap.end() ? fallback : it->second;
  }
  void erase(const K& k) {
    std::lock_guard<std::mutex> lock(mMutex);
    mMap.erase(k);
  }
  void eraseIfEqual(const K& k, const V& v) {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mMap.find(k);
    if (it != mMap.end() && it->second == v) mMap.erase(it);
  }

 private:
  mutable std::mutex mMutex;
  std::map<K, V> mMap;
};

// Keyed by the object itself, whatever pointer type names it.
template <typename V>
class ObjectMap {
 public:
  template <typename T>
  V get(const sp<T>& object, const V& fallback) const {
    return mMap.get(static_cast<const void*>(object.get()), fallback);
  }
  template <typename T>
  void set(const sp<T>& object, const V& value) {
    mMap.set(static_cast<const void*>(object.get()), value);
  }

 private:
  ConcurrentMap<const void*, V> mMap;
};

struct SchedPrio {
  int sched_policy;
  int prio;
};

using BnConstructorMap =
    ConcurrentMap<std::string, std::function<sp<IBinder>(void*)>>;
using BsConstructorMap =
    ConcurrentMap<std::string, std::function<sp<::android::hidl::base::V1_0::IBase>(void*)>>;

BnConstructorMap& getBnConstructorMap();
BsConstructorMap& getBsConstructorMap();

// The stub of each served implementation, so an object is published once.
extern ConcurrentMap<const ::android::hidl::base::V1_0::IBase*, wp<BHwBinder>>* const gBnMap;
extern ObjectMap<SchedPrio>* const gServicePrioMap;
extern ObjectMap<bool>* const gServiceSidMap;

}  // namespace details
}  // namespace hardware
}  // namespace android
