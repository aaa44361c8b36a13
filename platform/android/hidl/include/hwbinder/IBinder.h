// A served object or the proxy of one in another process: one transact call,
// and death notices for proxies.
#pragma once

#include <cstdint>
#include <functional>

#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

namespace android {
namespace hardware {

class BHwBinder;
class BpHwBinder;
class Parcel;

class IBinder : public virtual RefBase {
 public:
  enum {
    FIRST_CALL_TRANSACTION = 0x00000001,
    LAST_CALL_TRANSACTION = 0x0effffff,
    FLAG_ONEWAY = 0x00000001,
  };

  using TransactCallback = std::function<void(Parcel&)>;

  // Told once when the process behind a proxy goes away.
  class DeathRecipient : public virtual RefBase {
   public:
    virtual void binderDied(const wp<IBinder>& who) = 0;
  };

  virtual status_t transact(uint32_t code, const Parcel& data, Parcel* reply,
                            uint32_t flags = 0, TransactCallback callback = nullptr) = 0;

  virtual status_t linkToDeath(const sp<DeathRecipient>& recipient, void* cookie = nullptr,
                               uint32_t flags = 0) = 0;
  virtual status_t unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie = nullptr,
                                 uint32_t flags = 0, wp<DeathRecipient>* outRecipient = nullptr) = 0;

  virtual BHwBinder* localBinder() { return nullptr; }
  virtual BpHwBinder* remoteBinder() { return nullptr; }
};

}  // namespace hardware
}  // namespace android

// Every user of a binder needs the served side too.
#include <hwbinder/Binder.h>
