// HIDL values in parcels, death recipients, and interfaces as binders.
#include <hidl/HidlBinderSupport.h>

#include <unistd.h>

#include <android/hidl/base/1.0/BnHwBase.h>

namespace android {
namespace hardware {

// Moves HIDL statuses, strings, handles, memory and vectors through parcels, and pairs local
// interfaces with the binder stubs that serve them. Readers and writers mirror each other field by
// field, so a change to one side's order needs the same change on the other. Embedded values are
// located by a parent buffer handle plus an offset, which grows as values nest. Stubs are found
// through gBnMap, which is keyed by interface pointer and holds them weakly. An OK status is a
// lone exception code; any other adds an error number and a message.
status_t writeToParcel(const Status& status, Parcel* parcel) {
  status_t err = parcel->writeInt32(status.exceptionCode());
  if (err != OK || status.isOk()) return err;
  err = parcel->writeInt32(status.transactionError());
  if (err != OK) return err;
  return parcel->writeCString(status.exceptionMessage().c_str());
}

status_t readFromParcel(Status* status, const Parcel& parcel) {
  int32_t exception;
  status_t err = parcel.readInt32(&exception);
  if (err != OK) return err;
  if (exception == Status::EX_NONE) {
    *status = Status::ok();
    return OK;
  }
  int32_t transactionError;
  err = parcel.readInt32(&transactionError);
  if (err != OK) return err;
  // Read even when the exception turns out to be a transaction failure and the text is dropped, so
  // that the parcel is left just past the status.
  const char* message = parcel.readCString();
  if (message == nullptr) return BAD_VALUE;
  if (exception == Status::EX_TRANSACTION_FAILED) {
    // A failure that carries OK as its error would otherwise be read back as success.
    status->setFromStatusT(transactionError == OK ? UNKNOWN_ERROR : transactionError);
  } else {
    status->setException(exception, message);
  }
  return OK;
}

status_t readEmbeddedFromParcel(const hidl_string& string, const Parcel& parcel,
                                size_t parentHandle, size_t parentOffset) {
  const void* data = nullptr;
  size_t handle;
  // The size excludes the terminator, so "abc" has size 3 and needs a buffer of 4 bytes.
  status_t err = parcel.readEmbeddedBuffer(string.size() + 1, &handle, parentHandle,
                                           parentOffset + hidl_string::kOffsetOfBuffer, &data);
  if (err != OK) return err;
  details::ParcelAccess::borrow(string);
  // Users of c_str() stop at the terminator, so a buffer without one at index size() is refused.
  if (static_cast<const char*>(data)[string.size()] != '\0') return BAD_VALUE;
  return OK;
}

status_t writeEmbeddedToParcel(const hidl_string& string, Parcel* parcel, size_t parentHandle,
                               size_t parentOffset) {
  size_t handle;
  return parcel->writeEmbeddedBuffer(string.c_str(), string.size() + 1, &handle, parentHandle,
                                     parentOffset + hidl_string::kOffsetOfBuffer);
}

status_t readEmbeddedFromParcel(const hidl_handle& handle, const Parcel& parcel,
                                size_t parentHandle, size_t parentOffset) {
  // A null handle is a valid value here, hence the nullable read; only a failed read is an error.
  const native_handle_t* nativeHandle = nullptr;
  status_t err = parcel.readNullableEmbeddedNativeHandle(
      parentHandle, parentOffset + hidl_handle::kOffsetOfNativeHandle, &nativeHandle);
  if (err == OK) details::ParcelAccess::borrow(handle);
  return err;
}

status_t writeEmbeddedToParcel(const hidl_handle& handle, Parcel* parcel, size_t parentHandle,
                               size_t parentOffset) {
  return parcel->writeEmbeddedNativeHandle(handle.getNativeHandle(), parentHandle,
                                           parentOffset + hidl_handle::kOffsetOfNativeHandle);
}

status_t readEmbeddedFromParcel(const hidl_memory& memory, const Parcel& parcel,
                                size_t parentHandle, size_t parentOffset) {
  // Handle first, then name, as the writer does. Offsets add up: the native handle ends up at
  // parentOffset + kOffsetOfHandle + kOffsetOfNativeHandle.
  status_t err = readEmbeddedFromParcel(memory.handle(), parcel, parentHandle,
                                        parentOffset + hidl_memory::kOffsetOfHandle);
  if (err != OK) return err;
  return readEmbeddedFromParcel(memory.name(), parcel, parentHandle,
                                parentOffset + hidl_memory::kOffsetOfName);
}

status_t writeEmbeddedToParcel(const hidl_memory& memory, Parcel* parcel, size_t parentHandle,
                               size_t parentOffset) {
  status_t err = writeEmbeddedToParcel(memory.handle(), parcel, parentHandle,
                                       parentOffset + hidl_memory::kOffsetOfHandle);
  if (err != OK) return err;
  return writeEmbeddedToParcel(memory.name(), parcel, parentHandle,
                               parentOffset + hidl_memory::kOffsetOfName);
}

status_t readEmbeddedVectorBuffer(size_t elementSize, size_t count, size_t* handle,
                                  const Parcel& parcel, size_t parentHandle, size_t parentOffset,
                                  const void** data) {
  size_t bytes;
  // The count may come from another process. With a 64-bit size_t, 16-byte elements and a count of
  // 2^60 would wrap to 0 bytes, and a tiny buffer would pass for a huge vector.
  if (__builtin_mul_overflow(elementSize, count, &bytes)) return BAD_VALUE;
  // An empty vector has no buffer: its sender writes a null one.
  if (count == 0) {
    return parcel.readNullableEmbeddedBuffer(0, handle, parentHandle, parentOffset, data);
  }
  return parcel.readEmbeddedBuffer(bytes, handle, parentHandle, parentOffset, data);
}

hidl_binder_death_recipient::hidl_binder_death_recipient(
    const sp<hidl_death_recipient>& recipient, uint64_t cookie,
    const sp<::android::hidl::base::V1_0::IBase>& base)
    : mRecipient(recipient), mCookie(cookie), mBase(base) {}

// The recipient is held weakly, so a link does not keep it alive: if it has gone by now, the
// notice is dropped. Otherwise it gets the cookie and interface given at construction, not the
// binder that died.
void hidl_binder_death_recipient::binderDied(const wp<IBinder>&) {
  sp<hidl_death_recipient> recipient = mRecipient.promote();
  if (recipient != nullptr) recipient->serviceDied(mCookie, mBase);
}

sp<IBinder> getOrCreateCachedBinder(::android::hidl::base::V1_0::IBase* ifacePtr) {
  if (ifacePtr == nullptr) return nullptr;
  // A remote interface is a proxy that already has its binder, so nothing is created or cached for
  // it.
  if (ifacePtr->isRemote()) {
    return IInterface::asBinder(dynamic_cast<IInterface*>(ifacePtr));
  }
  static std::mutex creating;
  // Held from look-up to store, so two threads asking for the same interface cannot each make a
  // stub. The mutex is not recursive: neither interfaceDescriptor nor the stub's constructor may
  // call back into this function.
  std::lock_guard<std::mutex> lock(creating);
  sp<BHwBinder> existing = details::gBnMap->get(ifacePtr).promote();
  if (existing != nullptr) return existing;
  std::string descriptor;
  // A local object runs the callback before returning, so the descriptor is set by the next line.
  // The isOk() call marks the result as checked, since libhidl aborts when a failed Return is
  // destroyed unchecked.
  ifacePtr->interfaceDescriptor([&](const hidl_string& d) { descriptor = d; }).isOk();
  auto construct = details::getBnConstructorMap().get(descriptor, nullptr);
  if (!construct) return nullptr;
  sp<IBinder> stub = construct(static_cast<void*>(ifacePtr));
  // The map does not keep the stub alive; the returned reference does. Once the last reference
  // goes, promote() above yields null and the next call makes a new stub.
  if (stub != nullptr) details::gBnMap->set(ifacePtr, stub->localBinder());
  return stub;
}

// Gives null for a null binder and for a proxy, which has no local side. The cast below is
// unchecked, so a BHwBinder of another kind must not reach it.
sp<::android::hidl::base::V1_0::IBase> implOfLocalBinder(const sp<IBinder>& binder) {
  BHwBinder* local = binder == nullptr ? nullptr : binder->localBinder();
  if (local == nullptr) return nullptr;
  // Every object this process serves is a generated stub.
  return static_cast<::android::hidl::base::V1_0::BnHwBase*>(local)->getImpl();
}

namespace details {

int32_t getPidIfSharable() { return getpid(); }
bool debuggable() { return false; }

BnConstructorMap& getBnConstructorMap() {
  // Made on first use, so static initialisers elsewhere can register constructors whatever order
  // they run in, and never deleted, so it stays usable during exit.
  static BnConstructorMap* map = new BnConstructorMap;
  return *map;
}

BsConstructorMap& getBsConstructorMap() {
  static BsConstructorMap* map = new BsConstructorMap;
  return *map;
}

ConcurrentMap<const ::android::hidl::base::V1_0::IBase*, wp<BHwBinder>>* const gBnMap =
    new ConcurrentMap<const ::android::hidl::base::V1_0::IBase*, wp<BHwBinder>>;
ObjectMap<SchedPrio>* const gServicePrioMap = new ObjectMap<SchedPrio>;
ObjectMap<bool>* const gServiceSidMap = new ObjectMap<bool>;

// Splits the outcome in three: true when linked, false when the process is already dead, and a
// failed Return for the rest, such as TIMED_OUT or WOULD_BLOCK from a proxy, where the object may
// still be alive.
Return<bool> linkToDeathResult(status_t linked) {
  if (linked == OK) return true;
  if (linked == DEAD_OBJECT) return false;
  return Status::fromStatusT(linked);
}

}  // namespace details
}  // namespace hardware
}  // namespace android
