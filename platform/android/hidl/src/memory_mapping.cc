// Shared memory blocks over memfd, and their mapping.
#define LOG_TAG "HidlMemory"

#include <hidlmemory/mapping.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <android-base/unique_fd.h>
#include <log/log.h>

namespace android {
namespace hardware {

namespace {


using ::android::hidl::memory::V1_0::IMemory;

class MappedMemory : public IMemory {
 public:
  MappedMemory(void* data, uint64_t size) : mData(data), mSize(size) {}
  ~MappedMemory() override { munmap(mData, mSize); }
  Return<void> update() override { return Void(); }
  Return<void> read() override { return Void(); }
  Return<void> commit() override { return Void(); }
  void* getPointer() override { return mData; }
  uint64_t getSize() override { return mSize; }

 private:
  void* mData;
  uint64_t mSize;
};

}  // namespace

sp<IMemory> mapMemory(const hidl_memory& memory) {
  const native_handle_t* handle = memory.handle().getNativeHandle();
  if (memory.name() != "ashmem" || handle == nullptr || handle->numFds != 1 ||
      handle->numInts != 0) {
    ALOGE("mapMemory: not a memory block of one descriptor");
    return nullptr;
  }
  // A block its sender could still shrink would fault (SIGBUS) under our
  // reads once it did: only sealed blocks are mapped, and the size is
  // checked after the seal, when it can no longer go down.
  const int seals = fcntl(handle->data[0], F_GET_SEALS);
  if (seals < 0 || (seals & F_SEAL_SHRINK) == 0) {
    ALOGE("mapMemory: the block is not sealed against shrinking");
    return nullptr;
  }
  struct stat st;
  if (memory.size() == 0 || fstat(handle->data[0], &st) != 0 ||
      memory.size() > static_cast<uint64_t>(st.st_size) || memory.size() > SIZE_MAX) {
    ALOGE("mapMemory: size %llu does not fit the block",
          static_cast<unsigned long long>(memory.size()));
    return nullptr;
  }
  void* data = mmap(nullptr, static_cast<size_t>(memory.size()), PROT_READ | PROT_WRITE,
                    MAP_SHARED, handle->data[0], 0);
  if (data == MAP_FAILED) {
    ALOGE("mapMemory: mmap failed: %s", strerror(errno));
    return nullptr;
  }
  return new MappedMemory(data, memory.size());
}

hidl_memory allocateSharedMemory(uint64_t size) {
  if (size == 0 || size > static_cast<uint64_t>(INT64_MAX)) return hidl_memory();
  base::unique_fd fd(memfd_create("hidl_memory", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  // Sealed before it is handed out: no holder can shrink it under another.
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0 ||
      fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK) != 0) {
    return hidl_memory();
  }
  native_handle_t* handle = native_handle_create(1, 0);
  if (handle == nullptr) return hidl_memory();
  handle->data[0] = fd.release();
  hidl_handle owned;
  owned.setTo(handle, true);
  return hidl_memory("ashmem", std::move(owned), size);
}

}  // namespace hardware
}  // namespace android
