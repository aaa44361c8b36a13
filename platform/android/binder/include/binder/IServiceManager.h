// The binder service manager of this layer: a registry inside the process.
// Services are added by name (a test adds the double of a framework
// service, see <binder/testing/RecordingBinder.h>).
#pragma once

#include <string>
#include <vector>

#include <binder/IBinder.h>
#include <utils/String16.h>

namespace android {

class IServiceManager : public virtual RefBase {
 public:
  // The service or null; the platform's version waits a few seconds for a
  // missing one, this one answers at once.
  virtual sp<IBinder> getService(const String16& name) const = 0;
  virtual sp<IBinder> checkService(const String16& name) const = 0;
  virtual status_t addService(const String16& name, const sp<IBinder>& service) = 0;
};

sp<IServiceManager> defaultServiceManager();

}  // namespace android
