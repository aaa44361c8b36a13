// The proxy of an object served by another process: its endpoint (the
// serving process's abstract socket name), its object id there, and the
// pid of that process (0 where not known: the service manager's own
// object), which every new connection must reach: a name anyone may bind
// once its owner is gone.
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

// The process that serves an object: its pid (0: not known) and when it
// started (0: not known). Together they name one process for its life; a
// pid alone may be reused by another once the owner has ended.
struct EndpointOwner {
  pid_t pid = 0;
  uint64_t start = 0;
};

class BpHwBinder : public IBinder {
 public:
  // The one proxy of this process for (endpoint, object, owner), counting
  // one more reference the owner counted for this process.
  static sp<BpHwBinder> create(const std::string& endpoint, uint64_t object,
                               EndpointOwner owner = {});
  // The same for a copy that process `from` forwarded: the owner is asked
  // to count it for this process (and to let go of from's copy in transit).
  static sp<BpHwBinder> createForwarded(const std::string& endpoint, uint64_t object,
                                        EndpointOwner owner, pid_t from);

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
  pid_t owner() const { return mOwner.pid; }
  uint64_t ownerStart() const { return mOwner.start; }
  bool isDead() const;
  // Before this reference goes to another process: asks the owner to keep
  // a copy in transit for this process, so that the object stays until the
  // receiver has asked for its own reference.
  void acquireForForwarding();

 protected:
  ~BpHwBinder() override;

 private:
  struct Obituary {
    wp<DeathRecipient> recipient;
    void* cookie;
  };

  BpHwBinder(const std::string& endpoint, uint64_t object, EndpointOwner owner);
  static sp<BpHwBinder> findOrMake(const std::string& endpoint, uint64_t object,
                                   EndpointOwner owner);
  void watchForDeath();
  void sendObituaries();
  void giveBackReferences();

  const std::string mEndpoint;
  const uint64_t mObject;
  const EndpointOwner mOwner;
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
