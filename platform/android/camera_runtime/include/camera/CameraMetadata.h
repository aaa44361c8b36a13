// Camera metadata as the camera client library keeps it: entries by tag,
// each a typed array (byte, int32, int64). What a JNI library reaches
// through CameraMetadataNative.mMetadataPtr (the address of a
// std::shared_ptr<CameraMetadata>).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <vector>

struct camera_metadata_ro_entry_t {
  uint32_t tag = 0;
  uint8_t type = 0;
  size_t count = 0;
  union {
    const uint8_t* u8;
    const int32_t* i32;
    const int64_t* i64;
  } data = {nullptr};
};

enum { TYPE_BYTE = 0, TYPE_INT32 = 1, TYPE_INT64 = 3 };

namespace android {

class CameraMetadata {
 public:
  // An entry with count 0 when the tag is absent.
  camera_metadata_ro_entry_t find(uint32_t tag) const;
  bool exists(uint32_t tag) const { return mEntries.count(tag) != 0; }
  int update(uint32_t tag, const uint8_t* data, size_t count);
  int update(uint32_t tag, const int32_t* data, size_t count);
  int update(uint32_t tag, const int64_t* data, size_t count);
  int erase(uint32_t tag);

 private:
  struct Entry {
    uint8_t type;
    size_t count;
    std::vector<uint8_t> bytes;
  };
  int put(uint32_t tag, uint8_t type, const void* data, size_t count, size_t elementSize);
  std::map<uint32_t, Entry> mEntries;
};

}  // namespace android
