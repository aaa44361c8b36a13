// A transaction's data: scalars, the interface token, buffers (the bytes of
// a struct, a string or a vector, each placed under a parent buffer at an
// offset where the parent keeps its pointer), native handles and binder
// references. Descriptors travel beside the bytes.
//
// Writing copies every byte at once. Every read of a parcel from a peer
// checks the record it reads (see hwbinder_wire.h) and hands out pointers
// into the parcel; each embedded buffer read fixes its parent's pointer
// slot, so received structs are usable in place while the parcel lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <android-base/unique_fd.h>
#include <cutils/native_handle.h>
#include <utils/Errors.h>
#include <utils/StrongPointer.h>

namespace android {
namespace hardware {

class IBinder;

class Parcel {
 public:
  Parcel();
  ~Parcel();
  Parcel(const Parcel&) = delete;
  Parcel& operator=(const Parcel&) = delete;

  status_t writeInterfaceToken(const char* interface);
  bool enforceInterface(const char* interface) const;

  status_t writeInt8(int8_t value) { return writeInt32(value); }
  status_t writeUint8(uint8_t value) { return writeUint32(value); }
  status_t writeInt16(int16_t value) { return writeInt32(value); }
  status_t writeUint16(uint16_t value) { return writeUint32(value); }
  status_t writeInt32(int32_t value);
  status_t writeUint32(uint32_t value);
  status_t writeInt64(int64_t value);
  status_t writeUint64(uint64_t value);
  status_t writeFloat(float value);
  status_t writeDouble(double value);
  status_t writeBool(bool value) { return writeInt32(value ? 1 : 0); }
  status_t writeCString(const char* text);

  status_t readInt8(int8_t* value) const;
  status_t readUint8(uint8_t* value) const;
  status_t readInt16(int16_t* value) const;
  status_t readUint16(uint16_t* value) const;
  status_t readInt32(int32_t* value) const;
  status_t readUint32(uint32_t* value) const;
  status_t readInt64(int64_t* value) const;
  status_t readUint64(uint64_t* value) const;
  status_t readFloat(float* value) const;
  status_t readDouble(double* value) const;
  status_t readBool(bool* value) const;
  const char* readCString() const;

  // Buffers: handle numbers count the buffers of the parcel from 0.
  status_t writeBuffer(const void* data, size_t size, size_t* handle);
  status_t writeEmbeddedBuffer(const void* data, size_t size, size_t* handle,
                               size_t parentHandle, size_t parentOffset);
  status_t readBuffer(size_t size, size_t* handle, const void** data) const;
  status_t readNullableBuffer(size_t size, size_t* handle, const void** data) const;
  status_t readEmbeddedBuffer(size_t size, size_t* handle, size_t parentHandle,
                              size_t parentOffset, const void** data) const;
  status_t readNullableEmbeddedBuffer(size_t size, size_t* handle, size_t parentHandle,
                                      size_t parentOffset, const void** data) const;

  // Native handles: the parcel keeps its own copies of the descriptors until
  // it is sent; a read handle belongs to the parcel and is closed with it.
  status_t writeNativeHandleNoDup(const native_handle_t* handle);
  status_t writeEmbeddedNativeHandle(const native_handle_t* handle, size_t parentHandle,
                                     size_t parentOffset);
  status_t readNativeHandleNoDup(const native_handle_t** handle) const;
  status_t readNullableNativeHandleNoDup(const native_handle_t** handle) const;
  status_t readEmbeddedNativeHandle(size_t parentHandle, size_t parentOffset,
                                    const native_handle_t** handle) const;
  status_t readNullableEmbeddedNativeHandle(size_t parentHandle, size_t parentOffset,
                                            const native_handle_t** handle) const;

  status_t writeStrongBinder(const sp<IBinder>& binder);
  status_t readStrongBinder(sp<IBinder>* binder) const;
  status_t readNullableStrongBinder(sp<IBinder>* binder) const;

  // Binder references written here, which the transport counts for the
  // process the parcel goes to: ids of this process's objects, and proxies
  // of other processes' objects being forwarded.
  const std::vector<uint64_t>& publishedObjects() const { return mPublished; }
  const std::vector<sp<IBinder>>& forwardedProxies() const { return mForwarded; }

  // The wire form (see hwbinder_wire.h).
  const uint8_t* data() const;
  size_t dataSize() const { return mSize; }
  std::vector<int> fds() const;
  // Takes over bytes and descriptors received from a peer; BAD_VALUE when
  // they do not form a parcel.
  status_t setFromWire(std::vector<uint8_t> bytes, std::vector<base::unique_fd> fds);
  // The process a received parcel came from (the kernel's peer of its
  // connection): a forwarded reference read from it is counted for this
  // process by asking the owner.
  void setSender(pid_t sender) { mSender = sender; }

 private:
  struct BufferRef {
    size_t offset;
    size_t size;
  };

  status_t grow(size_t bytes, size_t align, size_t* offset);
  status_t writeRaw(const void* value, size_t size, size_t align = 4);
  status_t readRaw(void* value, size_t size, size_t align = 4) const;
  const uint8_t* peek(size_t size, size_t align) const;
  status_t writeBufferObject(const void* data, size_t size, size_t* handle, bool embedded,
                             size_t parentHandle, size_t parentOffset);
  status_t readBufferObject(size_t size, size_t* handle, bool embedded, size_t parentHandle,
                            size_t parentOffset, bool nullable, const void** data) const;
  status_t writeHandleObject(const native_handle_t* handle, bool embedded, size_t parentHandle,
                             size_t parentOffset);
  status_t readHandleObject(bool embedded, size_t parentHandle, size_t parentOffset,
                            bool nullable, const native_handle_t** handle) const;
  status_t patchParent(size_t parentHandle, size_t parentOffset, const void* pointer) const;

  // 8-byte aligned storage; mSize bytes are used.
  std::vector<uint64_t> mStorage;
  size_t mSize = 0;
  mutable size_t mReadPos = 0;
  mutable std::vector<BufferRef> mBuffers;
  size_t mWrittenBuffers = 0;
  std::vector<base::unique_fd> mWrittenFds;
  mutable std::vector<base::unique_fd> mReceivedFds;
  mutable size_t mNextFd = 0;
  mutable std::vector<native_handle_t*> mReadHandles;
  std::vector<uint64_t> mPublished;
  std::vector<sp<IBinder>> mForwarded;
  pid_t mSender = 0;
};

}  // namespace hardware
}  // namespace android
