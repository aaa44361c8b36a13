/*
 * Moves the fields of a record to or from a tagged byte format, over a memory block or a C file.
 * An item is a tag byte, a 32-bit little-endian size and that many bytes; a null pointer is a
 * single tag byte. Both directions share the serialize interface, so one routine can describe a
 * record for reading and writing. A read failure is sticky: once failed_ is set, each later read
 * returns 0. Written memory items gather in bytes_ until flush copies them out.
 */
#include "ci_stream.h"

#include <cstdlib>
#include <cstring>

namespace qdpx_ci {

namespace {

// Built from single bytes, so neither the host's byte order nor the alignment of p matters: 04 03
// 02 01 gives 0x01020304.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

uint32_t ReadWriteStream::serializeString(void* field) {
  if (!isReadStream()) {
    const auto* s = static_cast<const char*>(LoadPtr(field));
    // The terminator is stored too: "arg0" has size 5 and takes 10 bytes with its header.
    const uint32_t size = s == nullptr ? 0 : static_cast<uint32_t>(std::strlen(s) + 1);
    return serialize(field, size, true);
  }
  auto* self = static_cast<ReadStream*>(this);
  const uint32_t moved = serialize(field, kAnySize, true);
  auto* s = static_cast<char*>(LoadPtr(field));
  // A non-null string has at least one byte, since readPointer refuses size 0, so the index cannot
  // wrap. Without a final zero, later string functions would run past the item.
  if (s != nullptr && s[self->lastItemSize() - 1] != '\0') {
    if (!isMapping()) std::free(s);
    StorePtr(field, nullptr);
    self->fail();
    return 0;
  }
  return moved;
}

ReadStream::ReadStream(uint8_t* data, uint32_t size, bool mapping, AllocFn alloc)
    : alloc_(alloc), data_(data), size_(data == nullptr ? 0 : size), mapping_(mapping) {}

ReadStream::ReadStream(std::FILE* file, AllocFn alloc) : file_(file), alloc_(alloc) {}

uint32_t ReadStream::read(uint32_t n, void* dst) {
  if (failed_) return 0;
  if (file_ != nullptr) {
    if (n != 0 && std::fread(dst, n, 1, file_) != 1) {
      failed_ = true;
      return 0;
    }
    return n;
  }
  // pos_ never passes size_, so the subtraction cannot wrap.
  if (n > size_ - pos_) {
    failed_ = true;
    return 0;
  }
  if (n != 0) std::memcpy(dst, data_ + pos_, n);
  pos_ += n;
  return n;
}

uint32_t ReadStream::padding(void* field, uint32_t n) { return read(n, field); }

// Returns the stream bytes consumed: 1 for a null pointer, 5 plus the size for other items, 0 on
// failure. A null is thus told from an error by the count, as both leave a pointer field null.
uint32_t ReadStream::serialize(void* field, uint32_t size, bool isPointer) {
  last_size_ = 0;
  uint8_t tag = 0;
  if (read(1, &tag) == 0) {
    if (isPointer) StorePtr(field, nullptr);
    return 0;
  }
  if (tag == (kTagPointer | kTagEmpty) && isPointer) {
    StorePtr(field, nullptr);
    return 1;
  }
  uint8_t raw[4];
  if (tag != (isPointer ? kTagPointer : 0) || read(4, raw) == 0) {
    failed_ = true;
    if (isPointer) StorePtr(field, nullptr);
    return 0;
  }
  const uint32_t stored = Le32(raw);
  if (isPointer) {
    // A size that differs from the expected one is passed on as 0, which readPointer turns into a
    // failure.
    const bool fits = stored != 0 && (size == kAnySize || stored == size);
    return readPointer(field, fits ? stored : 0, 5);
  }
  // A plain item must fill its field exactly.
  if (stored != size || read(size, field) == 0) {
    failed_ = true;
    return 0;
  }
  return 5 + size;
}

uint32_t ReadStream::readPointer(void* field, uint32_t size, uint32_t header) {
  StorePtr(field, nullptr);
  if (size == 0) {  // an item of the wrong size
    failed_ = true;
    return 0;
  }
  // An item larger than the data left is refused before anything is
  // reserved for it.
  if (file_ == nullptr && size > size_ - pos_) {
    failed_ = true;
    return 0;
  }
  // In mapping mode the field points straight into the caller's data, so it must not be freed and
  // lives only as long as that data.
  if (mapping_ && data_ != nullptr) {
    StorePtr(field, data_ + pos_);
    pos_ += size;
    last_size_ = size;
    return header + size;
  }
  void* mem = alloc_ != nullptr ? alloc_(size, 1) : std::calloc(size, 1);
  if (mem == nullptr || read(size, mem) == 0) {
    if (mem != nullptr && alloc_ == nullptr) std::free(mem);
    failed_ = true;
    return 0;
  }
  StorePtr(field, mem);
  last_size_ = size;
  return header + size;
}

WriteStream::WriteStream(AllocFn alloc) : alloc_(alloc) {}

WriteStream::WriteStream(std::FILE* file, AllocFn alloc) : file_(file), alloc_(alloc) {}

uint32_t WriteStream::write(uint32_t n, const void* src) {
  if (n == 0) return 0;
  if (file_ != nullptr) return std::fwrite(src, n, 1, file_) == 1 ? n : 0;
  const auto* p = static_cast<const uint8_t*>(src);
  bytes_.insert(bytes_.end(), p, p + n);
  return n;
}

uint32_t WriteStream::padding(void* field, uint32_t n) { return write(n, field); }

uint32_t WriteStream::serialize(void* field, uint32_t size, bool isPointer) {
  const void* src = isPointer ? LoadPtr(field) : field;
  if (size == 0 || src == nullptr) {
    const uint8_t tag = kTagPointer | kTagEmpty;
    return write(1, &tag);
  }
  uint8_t header[5];
  header[0] = isPointer ? kTagPointer : 0;
  PutLe32(header + 1, size);
  return write(5, header) + write(size, src);
}

void* WriteStream::flush(uint32_t* size) {
  // Nothing written, or a stream on a file, gives null and leaves *size as it was, so callers set
  // it beforehand.
  if (bytes_.empty()) return nullptr;
  void* out = alloc_ != nullptr ? alloc_(bytes_.size()) : std::malloc(bytes_.size());
  if (out == nullptr) return nullptr;
  // bytes_ is kept, so a later flush returns everything from the start again.
  std::memcpy(out, bytes_.data(), bytes_.size());
  if (size != nullptr) *size = static_cast<uint32_t>(bytes_.size());
  return out;
}

}  // namespace qdpx_ci
