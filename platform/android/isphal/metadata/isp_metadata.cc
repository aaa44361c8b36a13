// The metadata blob of the ISP service (see <qrnisp/isp_metadata.h>).
#include <qrnisp/isp_metadata.h>

#include <errno.h>
#include <string.h>

namespace {

// Puts the value together byte by byte, lowest first, so the address needs no alignment and the
// host's byte order does not matter: 49 53 50 4D reads as 0x4D505349. The caller must already know
// that four bytes are there.
uint32_t ReadWord(const uint8_t* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

void WriteWord(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Zero stands for an unknown type. Both callers test for it before they take size % element, which
// would otherwise divide by zero.
size_t ElementSize(uint32_t type) {
  switch (type) {
    case ISP_METADATA_TYPE_BYTE: return 1;
    case ISP_METADATA_TYPE_INT32: return 4;
    case ISP_METADATA_TYPE_INT64: return 8;
    case ISP_METADATA_TYPE_FLOAT: return 4;
    case ISP_METADATA_TYPE_DOUBLE: return 8;
    default: return 0;
  }
}

// Rounds up to whole words: 3 gives 4, 4 stays 4.
size_t Padded(size_t size) { return (size + 3) & ~size_t{3}; }

}  // namespace

int initial_isp_metadata_vector(std::vector<uint8_t>& blob, unsigned entryCount) {
  if (entryCount > kIspMetadataMaxEntries) return -EINVAL;
  blob.assign(kIspMetadataHeaderBytes, 0);
  // Only a guess at eight payload bytes per entry; larger payloads make the vector grow later.
  blob.reserve(kIspMetadataHeaderBytes + entryCount * (kIspMetadataEntryHeaderBytes + 8));
  WriteWord(&blob[0], kIspMetadataMagic);
  WriteWord(&blob[4], entryCount);
  return 0;
}

int add_isp_metadata_entry(std::vector<uint8_t>& blob, unsigned tag, unsigned type, void* data,
                           unsigned size, unsigned* index) {
  if (blob.size() < kIspMetadataHeaderBytes || ReadWord(&blob[0]) != kIspMetadataMagic) {
    return -EINVAL;
  }
  const size_t element = ElementSize(type);
  if (element == 0 || size == 0 || size % element != 0 || size > kIspMetadataMaxEntryBytes ||
      data == nullptr) {
    return -EINVAL;
  }
  const uint32_t count = ReadWord(&blob[8]);
  if (count >= ReadWord(&blob[4])) return -ENOSPC;
  // Kept as an offset because the resize may move the storage. For the same reason data must not
  // point into blob. The zero fill also supplies the padding bytes.
  const size_t at = blob.size();
  blob.resize(at + kIspMetadataEntryHeaderBytes + Padded(size), 0);
  WriteWord(&blob[at], tag);
  WriteWord(&blob[at + 4], type);
  // The size is stored without padding, so the decoder has to pad it again to find the next entry.
  WriteWord(&blob[at + 8], size);
  memcpy(&blob[at + kIspMetadataEntryHeaderBytes], data, size);
  WriteWord(&blob[8], count + 1);
  if (index != nullptr) *index = count;
  return 0;
}

int decode_isp_metadata(const uint8_t* blob, size_t length, std::vector<IspMetadataEntry>* entries) {
  // On failure the entries decoded before the bad one stay in the list, so it is usable only when
  // 0 is returned. Their data points into blob, which must outlive them.
  entries->clear();
  if (blob == nullptr || length < kIspMetadataHeaderBytes || ReadWord(blob) != kIspMetadataMagic) {
    return -EINVAL;
  }
  const uint32_t capacity = ReadWord(blob + 4);
  const uint32_t count = ReadWord(blob + 8);
  if (capacity > kIspMetadataMaxEntries || count > capacity) return -EINVAL;
  size_t at = kIspMetadataHeaderBytes;
  for (uint32_t i = 0; i < count; ++i) {
    // at never passes length, so this subtraction cannot wrap.
    if (length - at < kIspMetadataEntryHeaderBytes) return -EINVAL;
    IspMetadataEntry entry{ReadWord(blob + at), ReadWord(blob + at + 4), ReadWord(blob + at + 8),
                           blob + at + kIspMetadataEntryHeaderBytes};
    const size_t element = ElementSize(entry.type);
    if (element == 0 || entry.size == 0 || entry.size % element != 0 ||
        entry.size > kIspMetadataMaxEntryBytes) {
      return -EINVAL;
    }
    at += kIspMetadataEntryHeaderBytes;
    // The size bound has to be checked first: with a 32-bit size_t, 0xFFFFFFFD would pad to 0 and
    // pass here.
    if (length - at < Padded(entry.size)) return -EINVAL;
    at += Padded(entry.size);
    entries->push_back(entry);
  }
  if (at != length) return -EINVAL;
  return 0;
}
