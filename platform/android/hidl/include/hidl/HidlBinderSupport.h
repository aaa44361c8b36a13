// How the HIDL value types go into and come out of a parcel, the death
// recipient adapter and the conversion between interfaces and binders.
#pragma once

#include <android/hidl/base/1.0/IBase.h>
#include <hidl/HidlSupport.h>
#include <hidl/Static.h>
#include <hidl/Status.h>
#include <hwbinder/Binder.h>
#include <hwbinder/BpHwBinder.h>
#include <hwbinder/IInterface.h>
#include <hwbinder/Parcel.h>

namespace android {
namespace hardware {

status_t readFromParcel(Status* status, const Parcel& parcel);
status_t writeToParcel(const Status& status, Parcel* parcel);

status_t readEmbeddedFromParcel(const hidl_string& string, const Parcel& parcel,
                                size_t parentHandle, size_t parentOffset);
status_t writeEmbeddedToParcel(const hidl_string& string, Parcel* parcel, size_t parentHandle,
                               size_t parentOffset);

status_t readEmbeddedFromParcel(const hidl_handle& handle, const Parcel& parcel,
                                size_t parentHandle, size_t parentOffset);
status_t writeEmbeddedToParcel(const hidl_handle& handle, Parcel* parcel, size_t parentHandle,
                               size_t parentOffset);

status_t readEmbeddedFromParcel(const hidl_memory& memory, const Parcel& parcel,
                                size_t parentHandle, size_t parentOffset);
status_t writeEmbeddedToParcel(const hidl_memory& memory, Parcel* parcel, size_t parentHandle,
                               size_t parentOffset);

status_t readEmbeddedVectorBuffer(size_t elementSize, size_t count, size_t* handle,
                                  const Parcel& parcel, size_t parentHandle, size_t parentOffset,
                                  const void** data);

template <typename T>
status_t readEmbeddedFromParcel(const hidl_vec<T>& vec, const Parcel& parcel,
                                size_t parentHandle, size_t parentOffset, size_t* handle) {
  const void* data = nullptr;
  status_t err = readEmbeddedVectorBuffer(sizeof(T), vec.size(), handle, parcel, parentHandle,
                                          parentOffset + hidl_vec<T>::kOffsetOfBuffer, &data);
  if (err != OK) return err;
  // The parcel put the pointer in place; the vector borrows it.
  details::ParcelAccess::borrow(vec);
  return OK;
}

template <typename T>
status_t writeEmbeddedToParcel(const hidl_vec<T>& vec, Parcel* parcel, size_t parentHandle,
                               size_t parentOffset, size_t* handle) {
  return parcel->writeEmbeddedBuffer(vec.data(), sizeof(T) * vec.size(), handle, parentHandle,
                                     parentOffset + hidl_vec<T>::kOffsetOfBuffer);
}

// Hands a proxy's death notice to a HIDL death recipient.
class hidl_binder_death_recipient : public IBinder::DeathRecipient {
 public:
  hidl_binder_death_recipient(const sp<hidl_death_recipient>& recipient, uint64_t cookie,
                              const sp<::android::hidl::base::V1_0::IBase>& base);
  void binderDied(const wp<IBinder>& who) override;
  wp<hidl_death_recipient> getRecipient() { return mRecipient; }

 private:
  wp<hidl_death_recipient> mRecipient;
  uint64_t mCookie;
  wp<::android::hidl::base::V1_0::IBase> mBase;
};

// The binder that carries an interface: a proxy's remote binder, or the
// stub made (once) for a local implementation.
sp<IBinder> getOrCreateCachedBinder(::android::hidl::base::V1_0::IBase* ifacePtr);

template <typename IType>
sp<IBinder> toBinder(sp<IType> iface) {
  return getOrCreateCachedBinder(iface.get());
}

// The implementation a stub of this process carries.
sp<::android::hidl::base::V1_0::IBase> implOfLocalBinder(const sp<IBinder>& binder);

// The interface a received binder carries: a new proxy for a remote one,
// the implementation itself for one of this process.
template <typename IType, typename ProxyType, typename StubType>
sp<IType> fromBinder(const sp<IBinder>& binderIface) {
  if (binderIface == nullptr) return nullptr;
  if (binderIface->localBinder() == nullptr) return new ProxyType(binderIface);
  sp<::android::hidl::base::V1_0::IBase> base = implOfLocalBinder(binderIface);
  if (base == nullptr) return nullptr;
  bool matches = false;
  base->interfaceChain([&](const hidl_vec<hidl_string>& chain) {
    for (const hidl_string& descriptor : chain) {
      if (descriptor == IType::descriptor) matches = true;
    }
  }).isOk();
  if (!matches) return nullptr;
  return static_cast<IType*>(base.get());
}

namespace details {

// The process id when this process may be named to others (always here).
int32_t getPidIfSharable();

// What a proxy's linkToDeath answers for the transport's `linked`: true
// once linked, false when the serving process is gone, and otherwise a
// transport error (the process refused the watch, or no thread is left to
// watch with), which the caller may retry; never a silent false for a
// process that lives.
Return<bool> linkToDeathResult(status_t linked);
bool debuggable();

}  // namespace details

}  // namespace hardware
}  // namespace android
