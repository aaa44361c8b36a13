// Finding and registering services: through the service manager program,
// or in this process through an implementation library (passthrough).
#define LOG_TAG "HidlServiceManagement"

#include <hidl/ServiceManagement.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>

#include <android/hidl/manager/1.0/BpHwServiceManager.h>
#include <android/hidl/manager/1.0/IServiceNotification.h>
#include <hidl/HidlTransportSupport.h>
#include <hwbinder/ProcessState.h>
#include <log/log.h>

#include "hwbinder_wire.h"

namespace android {
namespace hardware {

using ::android::hidl::base::V1_0::IBase;
using ::android::hidl::manager::V1_0::BpHwServiceManager;
using ::android::hidl::manager::V1_0::IServiceManager;
using ::android::hidl::manager::V1_0::IServiceNotification;

namespace {


// How long getService waits for a service that is not registered yet.
constexpr auto kRegistrationWait = std::chrono::seconds(5);

// Wakes a waiting getService when its service registers.
class RegistrationWaiter : public IServiceNotification {
 public:
  // Runs on whichever thread delivers the notification, while the getService thread sleeps in
  // wait(). The flag is set under mLock, so the waiter cannot miss it between testing the flag and
  // going to sleep. The arguments are ignored: the waiter was registered for one descriptor and
  // instance.
  Return<void> onRegistration(const hidl_string&, const hidl_string&, bool) override {
    std::lock_guard<std::mutex> lock(mLock);
    mRegistered = true;
    mChanged.notify_all();
    return Void();
  }
  // True once registered, false when kRegistrationWait passes first. The predicate lets a
  // notification that came before this call return at once, and sends spurious wakeups back to
  // sleep.
  bool wait() {
    std::unique_lock<std::mutex> lock(mLock);
    return mChanged.wait_for(lock, kRegistrationWait, [&] { return mRegistered; });
  }

 private:
  std::mutex mLock;
  std::condition_variable mChanged;
  // Guarded by mLock and not reset, so a waiter serves for one wait.
  bool mRegistered = false;
};

// "pkg@1.0::IName" -> ("pkg@1.0", "IName").
bool SplitDescriptor(const std::string& descriptor, std::string* package, std::string* name) {
  size_t colons = descriptor.find("::");
  if (colons == std::string::npos || colons == 0 || colons + 2 >= descriptor.size()) return false;
  *package = descriptor.substr(0, colons);
  *name = descriptor.substr(colons + 2);
  // The package becomes part of a library name, and dlopen takes a name with a slash as a path
  // instead of searching for it. The outputs are already written when this returns false.
  return package->find('/') == std::string::npos && name->find('/') == std::string::npos;
}

// HIDL_FETCH_<IName> returns the interface's own pointer type; every
// interface starts with its IBase part, so the pointer is the same (the
// platform calls it the same way). The sanitizer's exact-type check on
// indirect calls cannot know that.
#if defined(__clang__)
#define QV_NO_FUNCTION_TYPE_CHECK __attribute__((no_sanitize("function")))
#else
#define QV_NO_FUNCTION_TYPE_CHECK
#endif
QV_NO_FUNCTION_TYPE_CHECK IBase* CallFetch(void* symbol, const char* instance) {
  using Fetch = IBase* (*)(const char*);
  return reinterpret_cast<Fetch>(symbol)(instance);
}

// The implementation "<package>-impl.so" hands out through
// HIDL_FETCH_<IName>, found on the library search path.
sp<IBase> OpenPassthrough(const std::string& descriptor, const std::string& instance) {
  std::string package;
  std::string name;
  if (!SplitDescriptor(descriptor, &package, &name)) return nullptr;
  const std::string library = package + "-impl.so";
  // RTLD_NOW makes a library with unresolved functions fail here rather than in a later call. The
  // handle stays open because the code of the returned object lives in the library.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  void* fetch = dlsym(handle, ("HIDL_FETCH_" + name).c_str());
  if (fetch == nullptr) {
    ALOGW("%s has no HIDL_FETCH_%s", library.c_str(), name.c_str());
    return nullptr;
  }
  sp<IBase> service = CallFetch(fetch, instance.c_str());
  // The symbol name carries only the interface name, not package or version, so the object itself
  // is asked whether it implements the full descriptor.
  if (service == nullptr || !details::canCastInterface(service.get(), descriptor.c_str(), true)) {
    return nullptr;
  }
  return service;
}

// Null means either that the call failed or that the manager returned no service; only the failed
// call is logged.
sp<IBase> Lookup(const sp<IServiceManager>& sm, const std::string& descriptor,
                 const std::string& instance) {
  Return<sp<IBase>> found = sm->get(descriptor, instance);
  if (!found.isOk()) {
    ALOGE("getting %s/%s failed: %s", descriptor.c_str(), instance.c_str(),
          found.description().c_str());
    return nullptr;
  }
  return found;
}

}  // namespace

std::string serviceManagerEndpoint() {
  const char* name = getenv("QV_HWSERVICEMANAGER");
  return name != nullptr && name[0] != '\0' ? name : "hwservicemanager";
}

sp<IServiceManager> defaultServiceManager() {
  const std::string endpoint = serviceManagerEndpoint();
  // Only tests that the manager can be reached; the proxy below is made from the endpoint name,
  // not from this connection. Object 0 is the id under which setContextObject stores its binder.
  if (wire::ConnectEndpoint(endpoint) < 0) return nullptr;
  return new BpHwServiceManager(BpHwBinder::create(endpoint, 0));
}

// The limit is set before the pool starts; a limit of 0 gives BAD_VALUE and starts nothing.
status_t configureRpcThreadpool(size_t maxThreads, bool callerWillJoin) {
  status_t err = ProcessState::self()->setThreadPoolConfiguration(maxThreads, callerWillJoin);
  if (err == OK) ProcessState::self()->startThreadPool();
  return err;
}

void joinRpcThreadpool() { ProcessState::self()->joinThreadPool(); }

namespace details {

// An object that implements 1.1 of an interface extending 1.0 lists both in its chain, so it can
// be cast to either. IBase is accepted without a call, and a chain that cannot be read counts as
// no match.
bool canCastInterface(IBase* interface, const char* descriptor, bool emitError) {
  if (interface == nullptr || descriptor == nullptr) return false;
  if (strcmp(descriptor, IBase::descriptor) == 0) return true;
  bool found = false;
  Return<void> chain = interface->interfaceChain([&](const hidl_vec<hidl_string>& names) {
    for (const hidl_string& name : names) {
      if (name == descriptor) found = true;
    }
  });
  if (!chain.isOk()) {
    if (emitError) ALOGE("cannot read the interface chain: %s", chain.description().c_str());
    return false;
  }
  return found;
}

// Null, remote objects and interfaces without a registered wrapper constructor come back
// unchanged, so a caller cannot assume that the result is wrapped.
sp<IBase> wrapPassthroughInternal(sp<IBase> iface) {
  if (iface == nullptr || iface->isRemote()) return iface;
  std::string descriptor;
  iface->interfaceDescriptor([&](const hidl_string& d) { descriptor = d; }).isOk();
  auto wrap = getBsConstructorMap().get(descriptor, nullptr);
  if (!wrap) return iface;
  return wrap(static_cast<void*>(iface.get()));
}

// A stub request looks only in the implementation library and returns the object unwrapped.
// Otherwise a registered service wins over a local one, and only when both are absent may the call
// block, for up to kRegistrationWait.
sp<IBase> getRawServiceInternal(const std::string& descriptor, const std::string& instance,
                                bool retry, bool getStub) {
  if (getStub) return OpenPassthrough(descriptor, instance);
  sp<IServiceManager> sm = defaultServiceManager();
  if (sm != nullptr) {
    sp<IBase> service = Lookup(sm, descriptor, instance);
    if (service != nullptr) return service;
  }
  sp<IBase> local = OpenPassthrough(descriptor, instance);
  if (local != nullptr) return wrapPassthroughInternal(local);
  // Without a manager nothing could announce a registration, so waiting would be pointless.
  if (!retry || sm == nullptr) return nullptr;
  // Not there yet: wait (bounded) for its registration, then ask again.
  sp<RegistrationWaiter> waiter = new RegistrationWaiter;
  Return<bool> registered = sm->registerForNotifications(descriptor, instance, waiter);
  if (!registered.isOk() || !registered) return nullptr;
  ALOGI("waiting for %s/%s", descriptor.c_str(), instance.c_str());
  if (!waiter->wait()) {
    ALOGW("%s/%s did not register in time", descriptor.c_str(), instance.c_str());
    return nullptr;
  }
  // The notification carries no service, so it is fetched here; the result can still be null.
  return Lookup(sm, descriptor, instance);
}

// INVALID_OPERATION means that no manager could be reached; UNKNOWN_ERROR covers both a failed
// call, which is logged, and a manager that answered false, which is not.
status_t registerAsServiceInternal(const sp<IBase>& service, const std::string& name) {
  if (service == nullptr) return UNEXPECTED_NULL;
  sp<IServiceManager> sm = defaultServiceManager();
  if (sm == nullptr) return INVALID_OPERATION;
  Return<bool> added = sm->add(name, service);
  if (!added.isOk()) {
    ALOGE("registering %s failed: %s", name.c_str(), added.description().c_str());
    return UNKNOWN_ERROR;
  }
  return added ? OK : UNKNOWN_ERROR;
}

}  // namespace details
}  // namespace hardware
}  // namespace android
