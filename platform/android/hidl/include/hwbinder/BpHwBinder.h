// The proxy of an object served by another process: its endpoint (the
// serving process's abstract socket name) and its object id there.
#pragma once

#include <atomic>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <hwbinder/IBinder.h>

namespace android {
namespace hardware {

class BpHwBinder : public IBinder {
 public:
  // The one proxy of this process for (endpoint, object).
  static sp<BpHwBinder> create(const std::string& endpoint, uint64_t object);

  status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0,
                    TransactCallback callback = nullptr) override;
  // DEAD_OBJECT when the process is gone; WOULD_BLOCK when no thread could
  // be started to watch it.
  status_t linkToDeath(const sp<DeathRecipient>& recipient, void* cookie = nullptr,
                       uint32_t flags = 0) override;
  status_t unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie = nullptr,
                         uint32_t flags = 0, wp<DeathRecipient>* outRecipient = nullptr) override;
  BpHwBinder* remoteBinder() override { return this; }

  const std::string& endpoint() const { return mEndpoint; }
  uint64_t object() const { return mObject; }
  bool isDead() const;
  // Before this reference goes to the process `holder`: asks the owner to
  // count the copy for it, so that the owner keeps the object until that
  // process gives it back.
  void acquireForForwarding(pid_t holder);

 protected:
  ~BpHwBinder() override;

 private:
  struct Obituary {
    wp<DeathRecipient> recipient;
    void* cookie;
  };

  BpHwBinder(const std::string& endpoint, uint64_t object);
  void watchForDeath();
  void sendObituaries();
  void giveBackReferences();

  const std::string mEndpoint;
  const uint64_t mObject;
  std::mutex mLock;
  std::vector<Obituary> mObituaries;
  bool mObituariesSent = false;
  int mWatchFd = -1;
  std::thread mWatcher;
  // References the owner counted for this process: one per time the object
  // arrived here. All go back with the proxy.
  uint64_t mReceived = 0;
};

}  // namespace hardware
}  // namespace android
