// A block of shared memory mapped into this process. update() and commit()
// bracket a write (the platform's allocators may need them; a memfd block
// does not), read() and commit() a read.
#pragma once

#include <cstdint>

#include <hidl/HidlSupport.h>
#include <hidl/Status.h>
#include <utils/RefBase.h>

namespace android {
namespace hidl {
namespace memory {
namespace V1_0 {

struct IMemory : public virtual ::android::RefBase {
  virtual ::android::hardware::Return<void> update() = 0;
  virtual ::android::hardware::Return<void> read() = 0;
  virtual ::android::hardware::Return<void> commit() = 0;
  virtual void* getPointer() = 0;
  virtual uint64_t getSize() = 0;
};

}  // namespace V1_0
}  // namespace memory
}  // namespace hidl
}  // namespace android
