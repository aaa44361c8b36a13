// The glue between an interface class and the binder that carries it.
#pragma once

#include <binder/IBinder.h>

namespace android {

class IInterface : public virtual RefBase {
 public:
  static sp<IBinder> asBinder(const IInterface* iface);
  static sp<IBinder> asBinder(const sp<IInterface>& iface);

 protected:
  virtual IBinder* onAsBinder() = 0;
};

// The proxy half of an interface: holds the remote binder.
template <typename INTERFACE>
class BpInterface : public INTERFACE {
 public:
  explicit BpInterface(const sp<IBinder>& remote) : mRemote(remote) {}

 protected:
  IBinder* remote() const { return mRemote.get(); }
  IBinder* onAsBinder() override { return mRemote.get(); }

 private:
  const sp<IBinder> mRemote;
};

}  // namespace android
