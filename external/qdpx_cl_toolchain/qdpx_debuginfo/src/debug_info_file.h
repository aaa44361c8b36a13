// The debug-information file: a 12-byte header (magic, version), then a
// uint64 entry count and the entries, every integer little-endian:
//   ty (1 byte), id1 (uint16), id2 (uint16),
//   image (uint64 length, then the bytes ELF::save gives),
//   section addresses (uint64 count, then name (uint64 length, bytes) and
//   address (uint32) each).
// Only this file and debug_info_file.cc know these bytes.
#ifndef QDPX_DEBUGINFO_DEBUG_INFO_FILE_H_
#define QDPX_DEBUGINFO_DEBUG_INFO_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "absl/types/optional.h"
#include "absl/types/span.h"
#include "qdpx_debuginfo/debug_info_list.h"

namespace qdpx_debuginfo {

struct DebugInfoFileHeader {
  uint8_t magic[8];
  uint8_t major;
  uint8_t minor;
  uint8_t patch;
  uint8_t reserved;
};
static_assert(sizeof(DebugInfoFileHeader) == 12, "header layout");
static_assert(offsetof(DebugInfoFileHeader, major) == 8, "version offset");

inline constexpr uint8_t kDebugInfoMagic[8] = {0x80, 'Q', 'D', 'P', 'X', 'D', 'B', 'G'};
inline constexpr uint8_t kWrittenMajor = 1;
inline constexpr uint8_t kWrittenMinor = 2;
inline constexpr uint8_t kWrittenPatch = 0;

struct FileVersion {
  uint8_t major;
  uint8_t minor;
  uint8_t patch;
};

// False when the file cannot be written or an image cannot be saved. The
// file is written beside the target and renamed over it once complete, so
// a failure leaves an existing file as it was; each image is saved only
// when its entry is written.
bool WriteDebugInfoFile(DebugInfoList& list, const char* path);

// The three version bytes of a file whose magic matches.
absl::optional<FileVersion> ReadDebugInfoFileVersion(const char* path);

// The list in a file of version 1.1 or 1.2; null for anything else.
std::unique_ptr<DebugInfoList> ReadDebugInfoFile(const char* path);
// The same for the file's bytes in memory.
std::unique_ptr<DebugInfoList> DecodeDebugInfoFile(absl::Span<const uint8_t> bytes);

}  // namespace qdpx_debuginfo

#endif  // QDPX_DEBUGINFO_DEBUG_INFO_FILE_H_
