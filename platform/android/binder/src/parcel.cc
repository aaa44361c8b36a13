/*
 * Packs typed values into one byte buffer and reads them back through a cursor. Writes append at
 * the end by way of writeRaw and leave the cursor alone, so a freshly filled parcel reads from its
 * start. The values carry no type marks, so a reader must ask for them in the order they were
 * written.
 */
#include <binder/Parcel.h>

#include <string.h>

namespace android {

namespace {
// The token's first word: no strict-mode policy, with the gather bit set.
constexpr int32_t kStrictModePenaltyGather = static_cast<int32_t>(0x80000000u);
constexpr int32_t kUnsetWorkSource = -1;
// A transaction's data is bounded like the driver's buffer.
constexpr size_t kMaxDataSize = 1024 * 1024;
}  // namespace

// Rounds each value up to a multiple of 4: 6 bytes take (6 + 3) & ~3 = 8. The limit is tested
// before the buffer grows, so a refused value adds nothing, and resize zeroes the padding.
status_t Parcel::writeRaw(const void* value, size_t size) {
  size_t padded = (size + 3) & ~size_t{3};
  if (mData.size() + padded > kMaxDataSize) return NO_MEMORY;
  size_t start = mData.size();
  mData.resize(start + padded, 0);
  memcpy(mData.data() + start, value, size);
  return OK;
}

status_t Parcel::readRaw(void* value, size_t size) const {
  size_t padded = (size + 3) & ~size_t{3};
  // setDataPosition accepts any position, so one past the end is ruled out first; otherwise the
  // unsigned subtraction would wrap. A failed read leaves the cursor where it was.
  if (mPosition > mData.size() || padded > mData.size() - mPosition) return NOT_ENOUGH_DATA;
  memcpy(value, mData.data() + mPosition, size);
  mPosition += padded;
  return OK;
}

status_t Parcel::writeInt32(int32_t value) { return writeRaw(&value, sizeof(value)); }
status_t Parcel::writeInt64(int64_t value) { return writeRaw(&value, sizeof(value)); }
status_t Parcel::readInt32(int32_t* value) const { return readRaw(value, sizeof(*value)); }
status_t Parcel::readInt64(int64_t* value) const { return readRaw(value, sizeof(*value)); }

status_t Parcel::writeString16(const String16& text) {
  const size_t units = text.size();
  status_t err = writeInt32(static_cast<int32_t>(units));
  if (err != OK) return err;
  std::vector<char16_t> bytes(text.string(), text.string() + units);
  // The terminator is written but not counted: two units give a length of 2, then 3 units in 6
  // bytes padded to 8, 12 bytes in all.
  bytes.push_back(0);
  return writeRaw(bytes.data(), bytes.size() * sizeof(char16_t));
}

status_t Parcel::readString16(String16* text) const {
  size_t saved = mPosition;
  int32_t units;
  status_t err = readInt32(&units);
  if (err != OK) return err;
  size_t bytes = (static_cast<size_t>(units) + 1) * sizeof(char16_t);
  // A negative length makes the computed byte count meaningless, so its sign is tested first.
  // Failure here puts the cursor back before the length word.
  if (units < 0 || mPosition > mData.size() || bytes > mData.size() - mPosition) {
    mPosition = saved;
    return BAD_VALUE;
  }
  const char16_t* start = reinterpret_cast<const char16_t*>(mData.data() + mPosition);
  std::vector<char16_t> copy(start, start + units + 1);
  if (copy[units] != 0) {
    mPosition = saved;
    return BAD_VALUE;
  }
  *text = String16(copy.data(), static_cast<size_t>(units));
  mPosition += (bytes + 3) & ~size_t{3};
  return OK;
}

status_t Parcel::writeInterfaceToken(const String16& interface) {
  status_t err = writeInt32(kStrictModePenaltyGather);
  if (err == OK) err = writeInt32(kUnsetWorkSource);
  if (err == OK) err = writeString16(interface);
  return err;
}

// Moves the cursor although const: on success it stands at the first value after the token. The
// policy and work source are read but not compared.
bool Parcel::enforceInterface(const String16& interface) const {
  int32_t policy;
  int32_t workSource;
  String16 name;
  return readInt32(&policy) == OK && readInt32(&workSource) == OK &&
         readString16(&name) == OK && name == interface;
}

status_t Parcel::writeInt32Vector(const std::vector<int32_t>& values) {
  if (values.size() > kMaxDataSize / sizeof(int32_t)) return NO_MEMORY;
  status_t err = writeInt32(static_cast<int32_t>(values.size()));
  for (size_t i = 0; err == OK && i < values.size(); ++i) err = writeInt32(values[i]);
  return err;
}

status_t Parcel::readInt32Vector(std::vector<int32_t>* values) const {
  int32_t count;
  status_t err = readInt32(&count);
  if (err != OK) return err;
  if (count < -1) return BAD_VALUE;
  // A null vector is told apart from an empty one: -1 clears the output and returns
  // UNEXPECTED_NULL, while 0 returns OK.
  if (count == -1) {
    values->clear();
    return UNEXPECTED_NULL;
  }
  // Checking the count against the words left keeps a corrupt length from causing a huge
  // allocation in resize.
  if (static_cast<size_t>(count) > (mData.size() - mPosition) / sizeof(int32_t)) {
    return NOT_ENOUGH_DATA;
  }
  values->resize(static_cast<size_t>(count));
  for (int32_t& value : *values) {
    err = readInt32(&value);
    if (err != OK) return err;
  }
  return OK;
}

}  // namespace android
