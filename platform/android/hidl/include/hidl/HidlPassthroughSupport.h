// Wrapping an in-process implementation in its passthrough class (Bs).
#pragma once

#include <android/hidl/base/1.0/IBase.h>

namespace android {
namespace hardware {
namespace details {

// The Bs wrapper registered for the object's descriptor; the object itself
// when there is none or it is already a wrapper or a proxy.
sp<::android::hidl::base::V1_0::IBase> wrapPassthroughInternal(
    sp<::android::hidl::base::V1_0::IBase> iface);

template <typename IType>
sp<IType> wrapPassthrough(sp<IType> iface) {
  return static_cast<IType*>(wrapPassthroughInternal(iface).get());
}

}  // namespace details
}  // namespace hardware
}  // namespace android
