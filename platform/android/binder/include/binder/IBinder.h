// A binder object: one transact call. On this layer binder objects live in
// the process that uses them (see README.md).
#pragma once

#include <cstdint>

#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/String16.h>

namespace android {

class Parcel;
class IInterface;

class IBinder : public virtual RefBase {
 public:
  enum {
    FIRST_CALL_TRANSACTION = 0x00000001,
    LAST_CALL_TRANSACTION = 0x00ffffff,
    FLAG_ONEWAY = 0x00000001,
  };

  virtual status_t transact(uint32_t code, const Parcel& data, Parcel* reply,
                            uint32_t flags = 0) = 0;
  // The local implementation of `descriptor` behind this binder, if any.
  virtual sp<IInterface> queryLocalInterface(const String16& descriptor);
};

}  // namespace android
