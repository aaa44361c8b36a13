// Test seam of the binder layer: a binder that records every transaction
// it receives (code, flags and a copy of the data), for tests that stand in
// for a framework service.
#pragma once

#include <mutex>
#include <vector>

#include <binder/IBinder.h>
#include <binder/Parcel.h>

namespace android {
namespace testing {

struct RecordedTransaction {
  uint32_t code;
  uint32_t flags;
  std::vector<uint8_t> data;
};

class RecordingBinder : public IBinder {
 public:
  status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override;
  std::vector<RecordedTransaction> transactions() const;

 private:
  mutable std::mutex mLock;
  std::vector<RecordedTransaction> mTransactions;
};

// Removes every service added so far.
void ResetServiceManager();

}  // namespace testing
}  // namespace android
