// The ISP service's metadata blob (libqrnisp_metadata_sys): the settings of
// a configuration, a request or a feature query, as the service reads them.
//
// Layout, all words 32-bit little-endian:
//   header  magic 0x4D505349 ("ISPM"), capacity (entries), count (entries)
//   entries count times: tag, type, size (bytes), then size data bytes
//           padded with zeros to a multiple of 4
// Types: 0 byte, 1 int32, 2 int64, 3 float, 4 double. A blob holds at most
// kIspMetadataMaxEntries entries of at most kIspMetadataMaxEntryBytes data
// bytes each.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

inline constexpr uint32_t kIspMetadataMagic = 0x4D505349;
inline constexpr size_t kIspMetadataHeaderBytes = 12;
inline constexpr size_t kIspMetadataEntryHeaderBytes = 12;
inline constexpr uint32_t kIspMetadataMaxEntries = 256;
inline constexpr uint32_t kIspMetadataMaxEntryBytes = 4096;

enum IspMetadataType : uint32_t {
  ISP_METADATA_TYPE_BYTE = 0,
  ISP_METADATA_TYPE_INT32 = 1,
  ISP_METADATA_TYPE_INT64 = 2,
  ISP_METADATA_TYPE_FLOAT = 3,
  ISP_METADATA_TYPE_DOUBLE = 4,
};

// Replaces blob with an empty blob room for entryCount entries. 0, or
// -EINVAL for more than kIspMetadataMaxEntries.
int initial_isp_metadata_vector(std::vector<uint8_t>& blob, unsigned entryCount);

// Appends one entry; when index is given it receives the entry's position.
// 0, or -EINVAL (no blob header, unknown type, size not a whole number of
// elements or past kIspMetadataMaxEntryBytes, no data) or -ENOSPC (blob
// full); the blob is unchanged on failure.
int add_isp_metadata_entry(std::vector<uint8_t>& blob, unsigned tag, unsigned type, void* data,
                           unsigned size, unsigned* index);

// One decoded entry; data points into the decoded blob.
struct IspMetadataEntry {
  uint32_t tag;
  uint32_t type;
  uint32_t size;
  const uint8_t* data;
};

// Decodes a whole blob, checking every bound against its length. 0, or
// -EINVAL for a blob that is not one.
int decode_isp_metadata(const uint8_t* blob, size_t length, std::vector<IspMetadataEntry>* entries);
