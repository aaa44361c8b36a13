// The data of a binder transaction: the interface token and the typed
// values the process-manager interface uses, in 32-bit little-endian words.
//
// Interface token: int32 strict-mode policy (with the gather bit), int32
// work source (-1, unset), then the descriptor as a String16 (int32 length
// in UTF-16 units, the units, a NUL unit, padded to 4 bytes). int32 vector:
// int32 count (-1 for none), then the values. int64: two words, low first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <utils/Errors.h>
#include <utils/String16.h>

namespace android {

class Parcel {
 public:
  status_t writeInterfaceToken(const String16& interface);
  // True when the next bytes are a token naming `interface`.
  bool enforceInterface(const String16& interface) const;

  status_t writeInt32(int32_t value);
  status_t writeInt64(int64_t value);
  status_t writeInt32Vector(const std::vector<int32_t>& values);
  status_t writeString16(const String16& text);

  status_t readInt32(int32_t* value) const;
  status_t readInt64(int64_t* value) const;
  status_t readInt32Vector(std::vector<int32_t>* values) const;
  status_t readString16(String16* text) const;

  const uint8_t* data() const { return mData.data(); }
  size_t dataSize() const { return mData.size(); }
  size_t dataPosition() const { return mPosition; }
  void setDataPosition(size_t position) const { mPosition = position; }

 private:
  status_t writeRaw(const void* value, size_t size);
  status_t readRaw(void* value, size_t size) const;

  std::vector<uint8_t> mData;
  mutable size_t mPosition = 0;
};

}  // namespace android
