// The descriptor of a fast message queue, as far as the generated code
// names it (its size is checked there); this layer sends no queues.
#pragma once

#include <cstdint>

#include <hidl/HidlSupport.h>

namespace android {
namespace hardware {

enum MQFlavor : uint32_t {
  kSynchronizedReadWrite = 0x01,
  kUnsynchronizedWrite = 0x02,
};

struct GrantorDescriptor {
  uint32_t flags;
  uint32_t fdIndex;
  uint32_t offset;
  uint64_t extent;
};

template <typename T, MQFlavor flavor>
struct MQDescriptor {
  hidl_vec<GrantorDescriptor> mGrantors;
  details::hidl_pointer<native_handle_t> mHandle;
  uint32_t mQuantum = 0;
  uint32_t mFlags = flavor;
};

}  // namespace hardware
}  // namespace android
