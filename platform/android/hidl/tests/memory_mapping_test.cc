// Memory blocks as a service hands them out: made by hand (memfd_create,
// ftruncate, the seals it chose) or by allocateSharedMemory, then mapped by
// the receiver. A block its sender could still shrink is refused: once
// shrunk, a read of the mapping past the new end would end the reader with
// SIGBUS.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <android-base/unique_fd.h>
#include <gtest/gtest.h>
#include <hidlmemory/mapping.h>

namespace {

using android::sp;
using android::base::unique_fd;
using android::hardware::hidl_handle;
using android::hardware::hidl_memory;
using android::hidl::memory::V1_0::IMemory;

constexpr uint64_t kSize = 3 * 4096;

// A block the way a service makes one: a memfd of `objectSize` bytes with
// the given seals, announced as `announced` bytes.
hidl_memory HandMade(uint64_t objectSize, int seals, uint64_t announced) {
  unique_fd fd(memfd_create("peer_block", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(objectSize)) != 0) return hidl_memory();
  if (seals != 0 && fcntl(fd, F_ADD_SEALS, seals) != 0) return hidl_memory();
  native_handle_t* handle = native_handle_create(1, 0);
  handle->data[0] = fd.release();
  hidl_handle owned;
  owned.setTo(handle, true);
  return hidl_memory("ashmem", std::move(owned), announced);
}

TEST(HidlMemory, MapsOnlyBlocksSealedAgainstShrinking) {
  struct Case {
    const char* what;
    uint64_t objectSize;
    int seals;
    uint64_t announced;
    bool maps;
  } cases[] = {
      {"sealed against shrinking", kSize, F_SEAL_SHRINK, kSize, true},
      {"sealed, announced smaller than the object", kSize, F_SEAL_SHRINK, 100, true},
      {"sealed with every seal", kSize, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL, kSize, true},
      {"not sealed", kSize, 0, kSize, false},
      {"sealed against growing only", kSize, F_SEAL_GROW, kSize, false},
      {"sealed, announced one byte past the object", kSize, F_SEAL_SHRINK, kSize + 1, false},
  };
  for (const Case& c : cases) {
    hidl_memory block = HandMade(c.objectSize, c.seals, c.announced);
    ASSERT_TRUE(block.valid()) << c.what;
    sp<IMemory> mapped = android::hardware::mapMemory(block);
    EXPECT_EQ(mapped != nullptr, c.maps) << c.what;
  }
}

TEST(HidlMemory, AllocatedBlocksCannotBeShrunkUnderAMapping) {
  hidl_memory block = android::hardware::allocateSharedMemory(kSize);
  ASSERT_TRUE(block.valid());
  sp<IMemory> mapped = android::hardware::mapMemory(block);
  ASSERT_NE(mapped, nullptr);
  const int fd = block.handle().getNativeHandle()->data[0];
  // What a service would do to a block a client has mapped.
  EXPECT_NE(ftruncate(fd, 0), 0);
  EXPECT_EQ(errno, EPERM);
  volatile uint8_t* last = static_cast<uint8_t*>(mapped->getPointer()) + kSize - 1;
  *last = 0x5a;
  EXPECT_EQ(*last, 0x5a);
}

TEST(HidlMemory, AFileIsNotABlock) {
  // A plain file cannot be sealed, so its holder can always shrink it.
  char path[] = "/tmp/hidl_memory_file_XXXXXX";
  unique_fd fd(mkstemp(path));
  ASSERT_GE(fd, 0);
  unlink(path);
  ASSERT_EQ(ftruncate(fd, kSize), 0);
  native_handle_t* handle = native_handle_create(1, 0);
  handle->data[0] = fd.release();
  hidl_handle owned;
  owned.setTo(handle, true);
  EXPECT_EQ(android::hardware::mapMemory(hidl_memory("ashmem", std::move(owned), kSize)), nullptr);
}

}  // namespace
