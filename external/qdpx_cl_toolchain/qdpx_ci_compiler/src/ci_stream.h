// Streams of the compile-output format. Every item is one tag byte (bit 0:
// the field is a pointer to the item's bytes, bit 1: the size is 0), then,
// unless the size is 0, the size as a little-endian uint32 and the bytes.
// padding() moves raw bytes with no tag.
//
// A read stream checks what it reads: an item whose tag, size or bytes do
// not fit (past the end of the data, a plain item of another width than its
// field, a pointer item of another size than asked for) moves nothing and
// puts the stream in a failed state in which every later item moves nothing
// too; a pointer field it would have filled is left null.
#ifndef QDPX_CI_COMPILER_CI_STREAM_H_
#define QDPX_CI_COMPILER_CI_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace qdpx_ci {

// Pointer fields may lie at any address (records mapped from a stream's
// data), so they are read and written bytewise.
inline void* LoadPtr(const void* field) {
  void* p;
  std::memcpy(&p, field, sizeof(p));
  return p;
}
inline void StorePtr(void* field, const void* p) { std::memcpy(field, &p, sizeof(p)); }

constexpr uint8_t kTagPointer = 1;
constexpr uint8_t kTagEmpty = 2;
// A read pointer item of any size (strings).
constexpr uint32_t kAnySize = UINT32_MAX;

class ReadWriteStream {
 public:
  virtual ~ReadWriteStream() = default;
  virtual bool isReadStream() const = 0;
  virtual bool isMapping() const = 0;
  virtual uint8_t* getPtr() = 0;
  virtual uint32_t getSize() const = 0;
  // n raw bytes of field.
  virtual uint32_t padding(void* field, uint32_t n) = 0;
  // A plain item (size bytes of field) or a pointer item (field holds a
  // pointer to size bytes; 0 or a null pointer write an empty item). When
  // reading, size is the size the item must have (kAnySize: any).
  virtual uint32_t serialize(void* field, uint32_t size, bool isPointer) = 0;

  // A string item: its length plus the NUL (0 for null). A read string
  // that does not end in a NUL fails the stream. field holds a char*.
  uint32_t serializeString(void* field);
};

class ReadStream : public ReadWriteStream {
 public:
  using AllocFn = void* (*)(size_t, size_t);

  // Over size bytes at data; with mapping on, pointer items point into the
  // data, which must then be writable and outlive what is read.
  ReadStream(uint8_t* data, uint32_t size, bool mapping, AllocFn alloc = nullptr);
  // Over a stdio stream, which stays the caller's.
  ReadStream(std::FILE* file, AllocFn alloc = nullptr);

  bool isReadStream() const override { return true; }
  bool isMapping() const override { return mapping_; }
  uint8_t* getPtr() override { return data_; }
  uint32_t getSize() const override { return size_; }
  uint32_t padding(void* field, uint32_t n) override;
  uint32_t serialize(void* field, uint32_t size, bool isPointer) override;

  // Copies n bytes to dst and advances; 0 when they are not all there.
  virtual uint32_t read(uint32_t n, void* dst);

  bool failed() const { return failed_; }
  // The size of the last pointer item read (0 for an empty one).
  uint32_t lastItemSize() const { return last_size_; }
  // Puts the stream in its failed state.
  void fail() { failed_ = true; }

 private:
  uint32_t readPointer(void* field, uint32_t size, uint32_t header);

  std::FILE* file_ = nullptr;
  AllocFn alloc_ = nullptr;
  uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t pos_ = 0;
  bool mapping_ = false;
  bool failed_ = false;
  uint32_t last_size_ = 0;
};

class WriteStream : public ReadWriteStream {
 public:
  using AllocFn = void* (*)(size_t);

  explicit WriteStream(AllocFn alloc = nullptr);
  // Into a stdio stream, which stays the caller's.
  WriteStream(std::FILE* file, AllocFn alloc);

  bool isReadStream() const override { return false; }
  bool isMapping() const override { return false; }
  uint8_t* getPtr() override { return bytes_.data(); }
  uint32_t getSize() const override { return static_cast<uint32_t>(bytes_.size()); }
  uint32_t padding(void* field, uint32_t n) override;
  uint32_t serialize(void* field, uint32_t size, bool isPointer) override;

  virtual uint32_t write(uint32_t n, const void* src);
  // A copy of the bytes written, from the allocation callback (malloc when
  // none), with its size in *size; null when nothing was written.
  virtual void* flush(uint32_t* size);

 private:
  std::FILE* file_ = nullptr;
  AllocFn alloc_ = nullptr;
  std::vector<uint8_t> bytes_;
};

}  // namespace qdpx_ci

#endif  // QDPX_CI_COMPILER_CI_STREAM_H_
