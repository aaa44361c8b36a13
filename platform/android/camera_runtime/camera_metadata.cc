/*
 * Holds each tag's values as raw bytes with a type and a count. The typed update overloads all go
 * through put, which copies the caller's array, while find returns a pointer into the stored
 * bytes. That pointer must not be used after its tag is updated or erased.
 */
#include <camera/CameraMetadata.h>

#include <errno.h>
#include <string.h>

namespace android {

camera_metadata_ro_entry_t CameraMetadata::find(uint32_t tag) const {
  camera_metadata_ro_entry_t entry;
  entry.tag = tag;
  auto it = mEntries.find(tag);
  if (it == mEntries.end()) return entry;
  entry.type = it->second.type;
  entry.count = it->second.count;
  entry.data.u8 = it->second.bytes.data();
  return entry;
}

int CameraMetadata::put(uint32_t tag, uint8_t type, const void* data, size_t count,
                        size_t elementSize) {
  // Null data with a count of 0 is accepted and stores an empty entry, for which exists is still
  // true.
  if (data == nullptr && count > 0) return -EINVAL;
  Entry entry{type, count, std::vector<uint8_t>(count * elementSize)};
  if (count > 0) memcpy(entry.bytes.data(), data, count * elementSize);
  mEntries[tag] = std::move(entry);
  return 0;
}

int CameraMetadata::update(uint32_t tag, const uint8_t* data, size_t count) {
  return put(tag, TYPE_BYTE, data, count, 1);
}
int CameraMetadata::update(uint32_t tag, const int32_t* data, size_t count) {
  return put(tag, TYPE_INT32, data, count, 4);
}
int CameraMetadata::update(uint32_t tag, const int64_t* data, size_t count) {
  return put(tag, TYPE_INT64, data, count, 8);
}
int CameraMetadata::erase(uint32_t tag) { return mEntries.erase(tag) ? 0 : -ENOENT; }

}  // namespace android
