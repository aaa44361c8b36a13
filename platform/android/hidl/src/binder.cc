// BHwBinder (the served side) and IInterface.
#include <hwbinder/Binder.h>
#include <hwbinder/IInterface.h>
#include <hwbinder/Parcel.h>

namespace android {
namespace hardware {

BHwBinder::BHwBinder() = default;
BHwBinder::~BHwBinder() = default;

status_t BHwBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                             TransactCallback callback) {
  Parcel ignored;
  if (reply == nullptr) reply = &ignored;
  // Stubs hand the finished reply to the callback; the transport sends the
  // reply once onTransact returns, so no callback is needed.
  if (!callback) callback = [](Parcel&) {};
  return onTransact(code, data, reply, flags, callback);
}

status_t BHwBinder::linkToDeath(const sp<DeathRecipient>&, void*, uint32_t) {
  return INVALID_OPERATION;
}

status_t BHwBinder::unlinkToDeath(const wp<DeathRecipient>&, void*, uint32_t,
                                  wp<DeathRecipient>*) {
  return INVALID_OPERATION;
}

status_t BHwBinder::onTransact(uint32_t, const Parcel&, Parcel*, uint32_t, TransactCallback) {
  return UNKNOWN_TRANSACTION;
}

sp<IBinder> IInterface::asBinder(const IInterface* iface) {
  if (iface == nullptr) return nullptr;
  return const_cast<IInterface*>(iface)->onAsBinder();
}

sp<IBinder> IInterface::asBinder(const sp<IInterface>& iface) { return asBinder(iface.get()); }

}  // namespace hardware
}  // namespace android
