// Parcel: writing records, and reading them back with every bound checked.
#include <hwbinder/Parcel.h>

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include <hwbinder/BpHwBinder.h>
#include <hwbinder/ProcessState.h>

#include "hwbinder_wire.h"
#include "process_identity.h"
#include "transport_state.h"

namespace android {
namespace hardware {

namespace {

// The mask trick needs align to be a power of two: AlignUp(13, 8) is 20 & ~7 = 16, and a value
// already aligned comes back unchanged.
size_t AlignUp(size_t value, size_t align) { return (value + align - 1) & ~(align - 1); }

}  // namespace

Parcel::Parcel() = default;

Parcel::~Parcel() {
  // Handles read from the parcel own descriptors the parcel received.
  for (native_handle_t* handle : mReadHandles) {
    // Closing reads the descriptor numbers out of the handle, so it must come before the delete
    // that frees them. Pointers returned by the handle readers therefore die with the parcel.
    native_handle_close(handle);
    native_handle_delete(handle);
  }
}

// The pointer is good until mStorage is resized or refilled, so the write methods take it afresh
// after grow() instead of keeping it.
const uint8_t* Parcel::data() const {
  return reinterpret_cast<const uint8_t*>(mStorage.data());
}

// The numbers are borrowed: mWrittenFds still owns the descriptors, so the caller must not close
// them or use them after the parcel is gone.
std::vector<int> Parcel::fds() const {
  std::vector<int> fds;
  fds.reserve(mWrittenFds.size());
  for (const base::unique_fd& fd : mWrittenFds) fds.push_back(fd.get());
  return fds;
}

// Reserves room for one record and reports where it starts. With mSize 12, align 8 and bytes 8,
// the record starts at 16 and ends at 24, mStorage becomes 3 units of 8 bytes, and bytes 12 to 23
// are zeroed. Going over the limit returns before anything has changed.
status_t Parcel::grow(size_t bytes, size_t align, size_t* offset) {
  size_t start = AlignUp(mSize, align);
  if (start + bytes > wire::kMaxDataSize) return NO_MEMORY;
  size_t end = start + bytes;
  // Storage grows in units of 8 bytes while mSize keeps the exact end, so the last unit may be
  // partly unused.
  mStorage.resize(AlignUp(end, 8) / 8, 0);
  // Padding between records stays zero.
  memset(reinterpret_cast<uint8_t*>(mStorage.data()) + mSize, 0, end - mSize);
  mSize = end;
  *offset = start;
  return OK;
}

// The space is rounded up to 4 bytes but just size bytes are copied; the rest keeps the zeros from
// grow(), so no stray memory from beyond value ends up in the parcel.
status_t Parcel::writeRaw(const void* value, size_t size, size_t align) {
  size_t offset;
  status_t err = grow(AlignUp(size, 4), align, &offset);
  if (err != OK) return err;
  if (size > 0) memcpy(reinterpret_cast<uint8_t*>(mStorage.data()) + offset, value, size);
  return OK;
}

// Bounds check shared by the readers; it does not move mReadPos, so the caller does that once it
// accepts the record. With mSize 20, mReadPos 12 and align 8, start is 16 and a request for 8
// bytes fails because 4 are left.
const uint8_t* Parcel::peek(size_t size, size_t align) const {
  size_t start = AlignUp(mReadPos, align);
  // Testing start first keeps mSize - start from wrapping around, and comparing against the
  // remainder avoids an addition that a huge size could overflow.
  if (start > mSize || size > mSize - start) return nullptr;
  return data() + start;
}

// Mirrors writeRaw(): it steps over the value and its padding to 4 bytes. On failure neither the
// output nor mReadPos is touched.
status_t Parcel::readRaw(void* value, size_t size, size_t align) const {
  const uint8_t* p = peek(AlignUp(size, 4), align);
  if (p == nullptr) return NOT_ENOUGH_DATA;
  memcpy(value, p, size);
  mReadPos = static_cast<size_t>(p - data()) + AlignUp(size, 4);
  return OK;
}

status_t Parcel::writeInterfaceToken(const char* interface) { return writeCString(interface); }

// Consumes the token as an ordinary string, so it must be called at the point where
// writeInterfaceToken() wrote it, before the arguments after it are read. A mismatch still moves
// the read position past the token.
bool Parcel::enforceInterface(const char* interface) const {
  const char* token = readCString();
  return token != nullptr && interface != nullptr && strcmp(token, interface) == 0;
}

status_t Parcel::writeInt32(int32_t value) { return writeRaw(&value, sizeof(value)); }
status_t Parcel::writeUint32(uint32_t value) { return writeRaw(&value, sizeof(value)); }
status_t Parcel::writeInt64(int64_t value) { return writeRaw(&value, sizeof(value)); }
status_t Parcel::writeUint64(uint64_t value) { return writeRaw(&value, sizeof(value)); }
status_t Parcel::writeFloat(float value) { return writeRaw(&value, sizeof(value)); }
status_t Parcel::writeDouble(double value) { return writeRaw(&value, sizeof(value)); }

// Stored as a 32-bit length without the terminator, then the text with it. "abcd" takes 4 bytes
// for the length and 5 for the text padded to 8, 12 in all. The terminator lets readCString()
// return a pointer into the parcel instead of a copy.
status_t Parcel::writeCString(const char* text) {
  if (text == nullptr) return BAD_VALUE;
  size_t length = strlen(text);
  // Checked before the cast below, so the length cannot be cut down to 32 bits and disagree with
  // the text.
  if (length > wire::kMaxDataSize) return NO_MEMORY;
  status_t err = writeUint32(static_cast<uint32_t>(length));
  if (err != OK) return err;
  return writeRaw(text, length + 1);
}

// Small integers are read from a full 32-bit slot. The cast keeps the low bits without a range
// check: a stored 300 read as uint8_t gives 44.
template <typename Narrow>
static status_t ReadNarrow(const Parcel& parcel, Narrow* value) {
  int32_t wide;
  status_t err = parcel.readInt32(&wide);
  if (err == OK) *value = static_cast<Narrow>(wide);
  return err;
}

status_t Parcel::readInt8(int8_t* value) const { return ReadNarrow(*this, value); }
status_t Parcel::readUint8(uint8_t* value) const { return ReadNarrow(*this, value); }
status_t Parcel::readInt16(int16_t* value) const { return ReadNarrow(*this, value); }
status_t Parcel::readUint16(uint16_t* value) const { return ReadNarrow(*this, value); }
status_t Parcel::readInt32(int32_t* value) const { return readRaw(value, sizeof(*value)); }
status_t Parcel::readUint32(uint32_t* value) const { return readRaw(value, sizeof(*value)); }
status_t Parcel::readInt64(int64_t* value) const { return readRaw(value, sizeof(*value)); }
status_t Parcel::readUint64(uint64_t* value) const { return readRaw(value, sizeof(*value)); }
status_t Parcel::readFloat(float* value) const { return readRaw(value, sizeof(*value)); }
status_t Parcel::readDouble(double* value) const { return readRaw(value, sizeof(*value)); }

// Any nonzero word counts as true, not just 1.
status_t Parcel::readBool(bool* value) const {
  int32_t wide;
  status_t err = readInt32(&wide);
  if (err == OK) *value = wide != 0;
  return err;
}

// Returns a pointer into the parcel's own storage, not a copy, and null for a malformed string.
const char* Parcel::readCString() const {
  size_t saved = mReadPos;
  uint32_t length;
  if (readUint32(&length) != OK) return nullptr;
  const uint8_t* p = peek(AlignUp(size_t{length} + 1, 4), 4);
  // The terminator must sit exactly at length, with no earlier zero byte; otherwise strlen() on
  // the result would disagree with the length that was sent.
  if (p == nullptr || p[length] != '\0' || memchr(p, '\0', length) != nullptr) {
    // The length has already been consumed, so the position goes back to where the string record
    // began.
    mReadPos = saved;
    return nullptr;
  }
  mReadPos = static_cast<size_t>(p - data()) + AlignUp(size_t{length} + 1, 4);
  return reinterpret_cast<const char*>(p);
}

// Writes a BufferObject header followed by the bytes themselves. For an embedded buffer, the
// parent handle and offset name the place in an earlier buffer where the reader must put the
// pointer to this one.
status_t Parcel::writeBufferObject(const void* bytes, size_t size, size_t* handle,
                                   bool embedded, size_t parentHandle, size_t parentOffset) {
  if (size > wire::kMaxDataSize) return NO_MEMORY;
  // A parent has to be written before its children, because handles are given out in writing
  // order.
  if (embedded && parentHandle >= mWrittenBuffers) return BAD_VALUE;
  wire::BufferObject object = {};
  object.type = wire::kObjectBuffer;
  object.size = static_cast<uint32_t>(size);
  object.flags = (embedded ? wire::kFlagHasParent : 0) | (bytes == nullptr ? wire::kFlagNull : 0);
  object.parentHandle = static_cast<uint32_t>(parentHandle);
  object.parentOffset = parentOffset;
  size_t offset;
  // The payload is padded to 8 bytes, so 10 bytes take 16. A null buffer stores its header alone,
  // though the header still records the requested size.
  status_t err = grow(sizeof(object) + AlignUp(bytes == nullptr ? 0 : size, 8), 8, &offset);
  if (err != OK) return err;
  uint8_t* base = reinterpret_cast<uint8_t*>(mStorage.data()) + offset;
  memcpy(base, &object, sizeof(object));
  if (bytes != nullptr && size > 0) memcpy(base + sizeof(object), bytes, size);
  // The handle is the buffer's index in writing order. Null buffers count too, which keeps the
  // numbering equal to that of mBuffers on the reading side.
  if (handle != nullptr) *handle = mWrittenBuffers;
  ++mWrittenBuffers;
  return OK;
}

status_t Parcel::writeBuffer(const void* bytes, size_t size, size_t* handle) {
  return writeBufferObject(bytes, size, handle, false, 0, 0);
}

status_t Parcel::writeEmbeddedBuffer(const void* bytes, size_t size, size_t* handle,
                                     size_t parentHandle, size_t parentOffset) {
  return writeBufferObject(bytes, size, handle, true, parentHandle, parentOffset);
}

// Writes the child's address into the parent's bytes as they lie in this parcel, since an address
// from the sending process means nothing here. It is const because the readers are, hence the
// const_cast on the storage.
status_t Parcel::patchParent(size_t parentHandle, size_t parentOffset,
                             const void* pointer) const {
  if (parentHandle >= mBuffers.size()) return BAD_VALUE;
  const BufferRef& parent = mBuffers[parentHandle];
  // The offset is compared first so that the subtraction cannot wrap. In a parent of 24 bytes,
  // offset 16 leaves the 8 that are needed, while offset 20 leaves 4 and is refused. A null parent
  // has size 0 and so accepts no child.
  if (parentOffset > parent.size || parent.size - parentOffset < sizeof(uint64_t) ||
      parentOffset % alignof(uint32_t) != 0) {
    return BAD_VALUE;
  }
  // The slot is 64 bits wide whatever the pointer size.
  uint8_t* slot = const_cast<uint8_t*>(data()) + parent.offset + parentOffset;
  // Where pointers are 4 bytes, the copy below fills half of the slot; clearing it first keeps the
  // sender's bytes out of the other half.
  memset(slot, 0, sizeof(uint64_t));
  memcpy(slot, &pointer, sizeof(pointer));
  return OK;
}

// Accepts a buffer only if its header matches what the caller expects: kind, parent, offset and
// exact size. The result points into the parcel, so the bytes are not copied.
status_t Parcel::readBufferObject(size_t size, size_t* handle, bool embedded,
                                  size_t parentHandle, size_t parentOffset, bool nullable,
                                  const void** out) const {
  const uint8_t* p = peek(sizeof(wire::BufferObject), 8);
  if (p == nullptr) return NOT_ENOUGH_DATA;
  wire::BufferObject object;
  memcpy(&object, p, sizeof(object));
  const bool isNull = (object.flags & wire::kFlagNull) != 0;
  const bool hasParent = (object.flags & wire::kFlagHasParent) != 0;
  if (object.type != wire::kObjectBuffer || hasParent != embedded) return BAD_VALUE;
  // The sender's idea of the parent must equal the reader's, or the pointer would be patched into
  // a field other than the one the caller is reading.
  if (embedded && (object.parentHandle != parentHandle || object.parentOffset != parentOffset)) {
    return BAD_VALUE;
  }
  if (isNull && !nullable) return UNEXPECTED_NULL;
  // This holds for null buffers as well, whose header carries the size although no bytes follow.
  if (object.size != size) return BAD_VALUE;
  size_t payload = static_cast<size_t>(p - data()) + sizeof(object);
  size_t stored = isNull ? 0 : AlignUp(size, 8);
  if (payload > mSize || stored > mSize - payload) return NOT_ENOUGH_DATA;
  const void* bytes = isNull ? nullptr : data() + payload;
  if (embedded) {
    status_t err = patchParent(parentHandle, parentOffset, bytes);
    if (err != OK) return err;
  }
  // Moved only after the parent has been patched, so a failed read leaves the position at the
  // start of the record.
  mReadPos = payload + stored;
  if (handle != nullptr) *handle = mBuffers.size();
  // A null buffer is entered too, with size 0, so that later handles still line up with the
  // writer's count.
  mBuffers.push_back({payload, isNull ? 0 : size});
  *out = bytes;
  return OK;
}

status_t Parcel::readBuffer(size_t size, size_t* handle, const void** bytes) const {
  return readBufferObject(size, handle, false, 0, 0, false, bytes);
}
status_t Parcel::readNullableBuffer(size_t size, size_t* handle, const void** bytes) const {
  return readBufferObject(size, handle, false, 0, 0, true, bytes);
}
status_t Parcel::readEmbeddedBuffer(size_t size, size_t* handle, size_t parentHandle,
                                    size_t parentOffset, const void** bytes) const {
  return readBufferObject(size, handle, true, parentHandle, parentOffset, false, bytes);
}
status_t Parcel::readNullableEmbeddedBuffer(size_t size, size_t* handle, size_t parentHandle,
                                            size_t parentOffset, const void** bytes) const {
  return readBufferObject(size, handle, true, parentHandle, parentOffset, true, bytes);
}

// Writes a header and the handle's integers into the data, while the descriptors travel apart in
// mWrittenFds. The reader matches them up by order alone.
status_t Parcel::writeHandleObject(const native_handle_t* handle, bool embedded,
                                   size_t parentHandle, size_t parentOffset) {
  if (embedded && parentHandle >= mWrittenBuffers) return BAD_VALUE;
  wire::HandleObject object = {};
  object.type = wire::kObjectHandle;
  // A count of -1 marks a null handle, which keeps it distinct from an empty handle with 0
  // descriptors.
  object.numFds = handle == nullptr ? -1 : handle->numFds;
  object.numInts = handle == nullptr ? 0 : handle->numInts;
  object.flags = embedded ? wire::kFlagHasParent : 0;
  object.parentHandle = static_cast<uint32_t>(parentHandle);
  object.parentOffset = parentOffset;
  // The negative checks come before the cast to size_t, which would turn a negative count into a
  // huge one.
  if (handle != nullptr &&
      (handle->numFds < 0 || handle->numInts < 0 || handle->numInts > wire::kMaxHandleInts ||
       mWrittenFds.size() + static_cast<size_t>(handle->numFds) > wire::kMaxFds)) {
    return BAD_VALUE;
  }
  // The copies are made before grow(): if duplicating or growing fails, they close themselves and
  // the parcel holds neither a header without its descriptors nor descriptors without a header.
  std::vector<base::unique_fd> copies;
  if (handle != nullptr) {
    for (int i = 0; i < handle->numFds; ++i) {
      base::unique_fd copy(fcntl(handle->data[i], F_DUPFD_CLOEXEC, 0));
      if (copy < 0) return BAD_VALUE;
      copies.push_back(std::move(copy));
    }
  }
  size_t ints = handle == nullptr ? 0 : static_cast<size_t>(handle->numInts) * sizeof(int);
  size_t offset;
  status_t err = grow(sizeof(object) + ints, 8, &offset);
  if (err != OK) return err;
  uint8_t* base = reinterpret_cast<uint8_t*>(mStorage.data()) + offset;
  memcpy(base, &object, sizeof(object));
  // In a native_handle_t the integers follow the descriptors in the same data array, hence the
  // offset by numFds.
  if (ints > 0) memcpy(base + sizeof(object), handle->data + handle->numFds, ints);
  for (base::unique_fd& copy : copies) mWrittenFds.push_back(std::move(copy));
  return OK;
}

// The descriptors are duplicated in writeHandleObject(), so the caller keeps its own and may close
// them after this returns.
status_t Parcel::writeNativeHandleNoDup(const native_handle_t* handle) {
  return writeHandleObject(handle, false, 0, 0);
}
status_t Parcel::writeEmbeddedNativeHandle(const native_handle_t* handle, size_t parentHandle,
                                           size_t parentOffset) {
  return writeHandleObject(handle, true, parentHandle, parentOffset);
}

// Rebuilds a native_handle_t from the header, the integers behind it and the next unclaimed
// received descriptors. The parcel owns the result; a caller that needs it for longer must clone
// it.
status_t Parcel::readHandleObject(bool embedded, size_t parentHandle, size_t parentOffset,
                                  bool nullable, const native_handle_t** out) const {
  const uint8_t* p = peek(sizeof(wire::HandleObject), 8);
  if (p == nullptr) return NOT_ENOUGH_DATA;
  wire::HandleObject object;
  memcpy(&object, p, sizeof(object));
  const bool hasParent = (object.flags & wire::kFlagHasParent) != 0;
  if (object.type != wire::kObjectHandle || hasParent != embedded) return BAD_VALUE;
  if (embedded && (object.parentHandle != parentHandle || object.parentOffset != parentOffset)) {
    return BAD_VALUE;
  }
  size_t end = static_cast<size_t>(p - data()) + sizeof(object);
  native_handle_t* handle = nullptr;
  if (object.numFds == -1) {
    if (!nullable) return UNEXPECTED_NULL;
  } else {
    // mNextFd counts the descriptors already claimed. If 3 arrived and 2 are taken, a handle
    // asking for 2 is refused, as 1 is left.
    if (object.numFds < 0 || object.numInts < 0 || object.numInts > wire::kMaxHandleInts ||
        static_cast<size_t>(object.numFds) > mReceivedFds.size() - mNextFd) {
      return BAD_VALUE;
    }
    size_t ints = static_cast<size_t>(object.numInts) * sizeof(int);
    if (end > mSize || ints > mSize - end) return NOT_ENOUGH_DATA;
    handle = native_handle_create(object.numFds, object.numInts);
    if (handle == nullptr) return NO_MEMORY;
    // release() passes ownership from mReceivedFds to the handle, so that each descriptor is
    // closed once, by the destructor.
    for (int i = 0; i < object.numFds; ++i) handle->data[i] = mReceivedFds[mNextFd + i].release();
    memcpy(handle->data + object.numFds, data() + end, ints);
    mNextFd += static_cast<size_t>(object.numFds);
    // Recorded before the parent is patched, so the handle is still freed if patching fails.
    mReadHandles.push_back(handle);
    end += ints;
  }
  if (embedded) {
    status_t err = patchParent(parentHandle, parentOffset, handle);
    if (err != OK) return err;
  }
  mReadPos = end;
  *out = handle;
  return OK;
}

status_t Parcel::readNativeHandleNoDup(const native_handle_t** handle) const {
  return readHandleObject(false, 0, 0, false, handle);
}
status_t Parcel::readNullableNativeHandleNoDup(const native_handle_t** handle) const {
  return readHandleObject(false, 0, 0, true, handle);
}
status_t Parcel::readEmbeddedNativeHandle(size_t parentHandle, size_t parentOffset,
                                          const native_handle_t** handle) const {
  return readHandleObject(true, parentHandle, parentOffset, false, handle);
}
status_t Parcel::readNullableEmbeddedNativeHandle(size_t parentHandle, size_t parentOffset,
                                                  const native_handle_t** handle) const {
  return readHandleObject(true, parentHandle, parentOffset, true, handle);
}

// Writes a header and the name of the endpoint where the object is served. A null binder is a
// header with an empty name, which is how the reader recognises it.
status_t Parcel::writeStrongBinder(const sp<IBinder>& binder) {
  wire::BinderObject object = {};
  object.type = wire::kObjectBinder;
  std::string endpoint;
  if (binder != nullptr) {
    // The reference is counted when the parcel is sent, for its receiver.
    if (BpHwBinder* remote = binder->remoteBinder()) {
      // A proxy is passed on with the endpoint and owner of the process that serves the object, so
      // the receiver can reach it directly instead of through this process.
      endpoint = remote->endpoint();
      object.object = remote->object();
      object.owner = remote->owner();
      object.ownerStart = remote->ownerStart();
      object.type = wire::kObjectForwardedBinder;
      // Holds a strong reference, so the proxy lives at least as long as this entry does.
      mForwarded.push_back(binder);
    } else {
      object.object = ProcessState::self()->publish(binder->localBinder());
      endpoint = ProcessState::self()->endpoint();
      object.owner = getpid();
      object.ownerStart = OwnStartTime();
      if (object.object != 0) mPublished.push_back(object.object);
    }
    // An empty name here would be read back as a null binder, so a binder without an endpoint is
    // an error instead.
    if (endpoint.empty() || endpoint.size() > wire::kMaxEndpointName) return BAD_VALUE;
  }
  object.nameLength = static_cast<uint32_t>(endpoint.size());
  size_t offset;
  status_t err = grow(sizeof(object) + AlignUp(endpoint.size(), 4), 8, &offset);
  if (err != OK) return err;
  uint8_t* base = reinterpret_cast<uint8_t*>(mStorage.data()) + offset;
  memcpy(base, &object, sizeof(object));
  memcpy(base + sizeof(object), endpoint.data(), endpoint.size());
  return OK;
}

// Turns the record back into a binder: null for an empty name, the local object when the endpoint
// is this process's own, and otherwise a proxy.
status_t Parcel::readNullableStrongBinder(sp<IBinder>* binder) const {
  const uint8_t* p = peek(sizeof(wire::BinderObject), 8);
  if (p == nullptr) return NOT_ENOUGH_DATA;
  wire::BinderObject object;
  memcpy(&object, p, sizeof(object));
  if ((object.type != wire::kObjectBinder && object.type != wire::kObjectForwardedBinder) ||
      object.nameLength > wire::kMaxEndpointName) {
    return BAD_VALUE;
  }
  size_t start = static_cast<size_t>(p - data()) + sizeof(object);
  size_t stored = AlignUp(object.nameLength, 4);
  if (start > mSize || stored > mSize - start) return NOT_ENOUGH_DATA;
  std::string endpoint(reinterpret_cast<const char*>(data() + start), object.nameLength);
  // The record is consumed before it is resolved, so a lookup that fails below leaves the position
  // behind it, unlike the buffer and handle readers.
  mReadPos = start + stored;
  if (endpoint.empty()) {
    *binder = nullptr;
  } else if (endpoint == ProcessState::self()->endpoint()) {
    // One of ours: the object itself, or nothing if we never served it.
    *binder = ProcessState::self()->lookup(object.object);
    if (*binder == nullptr) return BAD_VALUE;
    if (object.type == wire::kObjectForwardedBinder && mSender > 0) {
      sp<BHwBinder> unpublished = ForwardedHomeArrived(object.object, mSender);
    }
  } else if (object.type == wire::kObjectForwardedBinder && mSender > 0) {
    // Whom the forwarder says serves it: it chose the endpoint too.
    *binder = BpHwBinder::createForwarded(endpoint, object.object,
                                          {std::max(object.owner, 0), object.ownerStart},
                                          mSender);
  } else {
    // The writer serves it itself: the kernel's sender is its owner (whose
    // word on its own start can only spoil its own references).
    *binder = BpHwBinder::create(
        endpoint, object.object,
        {mSender > 0 ? mSender : std::max(object.owner, 0), object.ownerStart});
  }
  return OK;
}

// A null binder gives UNEXPECTED_NULL but has been consumed; malformed data keeps its own error
// code.
status_t Parcel::readStrongBinder(sp<IBinder>* binder) const {
  status_t err = readNullableStrongBinder(binder);
  if (err == OK && *binder == nullptr) return UNEXPECTED_NULL;
  return err;
}

// Replaces the contents with a received message and rewinds the reading state. Pointers and buffer
// handles from earlier reads are no longer valid, while native handles already read stay open
// until the parcel is destroyed.
status_t Parcel::setFromWire(std::vector<uint8_t> bytes, std::vector<base::unique_fd> fds) {
  if (bytes.size() > wire::kMaxDataSize || fds.size() > wire::kMaxFds) return BAD_VALUE;
  // Rounded up to whole units: 13 bytes take 2 units, with the last 3 bytes zero.
  mStorage.assign(AlignUp(bytes.size(), 8) / 8, 0);
  if (!bytes.empty()) memcpy(mStorage.data(), bytes.data(), bytes.size());
  // The exact length, not the rounded one, so peek() refuses reads that reach into the filler.
  mSize = bytes.size();
  mReadPos = 0;
  mBuffers.clear();
  // Descriptors from an earlier message that no handle claimed are closed by this assignment.
  mReceivedFds = std::move(fds);
  mNextFd = 0;
  return OK;
}

}  // namespace hardware
}  // namespace android
