// The HIDL service manager of this layer: a program of its own
// (hidl_service_manager) reached at one abstract local socket, named by
// QV_HWSERVICEMANAGER ("hwservicemanager" when unset).
#pragma once

#include <string>

#include <android/hidl/manager/1.0/IServiceManager.h>

namespace android {
namespace hardware {

// The service manager, or null when none is listening.
sp<::android::hidl::manager::V1_0::IServiceManager> defaultServiceManager();

// The socket name the service manager listens on.
std::string serviceManagerEndpoint();

}  // namespace hardware
}  // namespace android
