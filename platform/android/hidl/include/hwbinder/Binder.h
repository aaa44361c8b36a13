// The served side of an object: transactions reach onTransact, in this
// process (a direct call) or from a peer through the process's endpoint.
#pragma once

#include <sched.h>

#include <hwbinder/IBinder.h>

// The generated stubs name the kernel's word for the default policy.
#ifndef SCHED_NORMAL
#define SCHED_NORMAL SCHED_OTHER
#endif

namespace android {
namespace hardware {

class BHwBinder : public IBinder {
 public:
  BHwBinder();

  status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0,
                    TransactCallback callback = nullptr) final;
  // A local object never dies before its holders: these do nothing.
  status_t linkToDeath(const sp<DeathRecipient>& recipient, void* cookie = nullptr,
                       uint32_t flags = 0) override;
  status_t unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie = nullptr,
                         uint32_t flags = 0, wp<DeathRecipient>* outRecipient = nullptr) override;
  BHwBinder* localBinder() override { return this; }

  int getMinSchedulingPolicy() const { return mSchedPolicy; }
  int getMinSchedulingPriority() const { return mSchedPriority; }
  bool isRequestingSid() const { return mRequestingSid; }
  void setRequestingSid(bool requestingSid) { mRequestingSid = requestingSid; }

 protected:
  ~BHwBinder() override;
  virtual status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                              uint32_t flags = 0, TransactCallback callback = nullptr);

  int mSchedPolicy = SCHED_NORMAL;
  int mSchedPriority = 0;

 private:
  bool mRequestingSid = false;
};

}  // namespace hardware
}  // namespace android
