// Maps a hidl_memory of the "ashmem" kind (one descriptor of a memfd sealed
// against shrinking, no integers) into this process.
#pragma once

#include <android/hidl/memory/1.0/IMemory.h>
#include <hidl/HidlSupport.h>

namespace android {
namespace hardware {

// Null when the memory is not one descriptor, is not sealed against
// shrinking (F_SEAL_SHRINK), is empty, is larger than the object behind the
// descriptor, or cannot be mapped.
sp<::android::hidl::memory::V1_0::IMemory> mapMemory(const hidl_memory& memory);

// A fresh memfd block of `size` bytes as the "ashmem" kind, sealed against
// shrinking, or an invalid memory when it cannot be made. The caller owns the returned handle.
hidl_memory allocateSharedMemory(uint64_t size);

}  // namespace hardware
}  // namespace android
