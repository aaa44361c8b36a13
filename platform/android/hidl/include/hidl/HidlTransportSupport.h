// What the generated code and servers use of the transport: the thread
// pool, interface casts and service look-up.
#pragma once

#include <android/hidl/base/1.0/BnHwBase.h>
#include <android/hidl/base/1.0/IBase.h>
#include <hidl/HidlBinderSupport.h>
#include <hidl/HidlPassthroughSupport.h>
#include <hidl/ServiceManagement.h>
#include <hidl/Static.h>

namespace android {
namespace hardware {

// maxThreads busy serving threads at most; callerWillJoin as the platform's.
status_t configureRpcThreadpool(size_t maxThreads, bool callerWillJoin);
// Serves on the calling thread; does not return.
void joinRpcThreadpool();

namespace details {

// Whether the object's interface chain names `descriptor`.
bool canCastInterface(::android::hidl::base::V1_0::IBase* interface, const char* descriptor,
                      bool emitError = false);

template <typename IChild, typename IParent, typename BpChild>
Return<sp<IChild>> castInterface(sp<IParent> parent, const char* childIndicator,
                                 bool emitError) {
  if (parent.get() == nullptr) return sp<IChild>(nullptr);
  if (!canCastInterface(parent.get(), childIndicator, emitError)) return sp<IChild>(nullptr);
  if (parent->isRemote()) {
    return sp<IChild>(new BpChild(getOrCreateCachedBinder(parent.get())));
  }
  return sp<IChild>(static_cast<IChild*>(parent.get()));
}

sp<::android::hidl::base::V1_0::IBase> getRawServiceInternal(const std::string& descriptor,
                                                             const std::string& instance,
                                                             bool retry, bool getStub);

template <typename BpType, typename IType = typename BpType::Pure>
sp<IType> getServiceInternal(const std::string& instance, bool retry, bool getStub) {
  sp<::android::hidl::base::V1_0::IBase> base =
      getRawServiceInternal(IType::descriptor, instance, retry, getStub);
  if (base == nullptr) return nullptr;
  if (base->isRemote()) return new BpType(getOrCreateCachedBinder(base.get()));
  return IType::castFrom(base).withDefault(nullptr);
}

status_t registerAsServiceInternal(const sp<::android::hidl::base::V1_0::IBase>& service,
                                   const std::string& name);

}  // namespace details
}  // namespace hardware
}  // namespace android
