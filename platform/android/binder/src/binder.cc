// IBinder and IInterface defaults.
#include <binder/IBinder.h>
#include <binder/IInterface.h>

namespace android {

sp<IInterface> IBinder::queryLocalInterface(const String16&) { return nullptr; }

sp<IBinder> IInterface::asBinder(const IInterface* iface) {
  if (iface == nullptr) return nullptr;
  // onAsBinder is not const, hence the cast; the raw pointer it returns becomes a strong reference
  // for the caller.
  return const_cast<IInterface*>(iface)->onAsBinder();
}

sp<IBinder> IInterface::asBinder(const sp<IInterface>& iface) { return asBinder(iface.get()); }

}  // namespace android
