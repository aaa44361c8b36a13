/*
 * Backs a graphics buffer with shared memory and publishes its descriptor in a native handle. If
 * the constructor fails it returns before setting mBase, which both lock calls test. Locking is a
 * flag that stays set from a successful lock until unlock; the mutex protects only the flag's
 * checks and changes.
 */
#include <ui/GraphicBuffer.h>

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace android {

namespace {
std::atomic<uint64_t> gNextId{1};
}

bool GraphicBuffer::isYuv(int format) {
  return format == HAL_PIXEL_FORMAT_YCrCb_420_SP || format == HAL_PIXEL_FORMAT_YCBCR_420_888 ||
         format == HAL_PIXEL_FORMAT_YV12;
}

GraphicBuffer::GraphicBuffer(uint32_t w, uint32_t h, int f, uint64_t u) : mId(gNextId++) {
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  format = f;
  usage = u;
  // YUV rows are padded to a multiple of 64 and followed by half as many chroma rows: 100x50 gives
  // stride 128, 75 rows and 9600 bytes.
  stride = isYuv(f) ? static_cast<int>((w + 63) & ~63u) : static_cast<int>(w);
  const size_t rows = isYuv(f) ? size_t{h} * 3 / 2 : size_t{h};
  const size_t bytesPerPixel = isYuv(f) || f == HAL_PIXEL_FORMAT_BLOB ? 1 : 4;
  mBytes = size_t(stride) * rows * bytesPerPixel;
  // mmap rejects a length of zero, so an empty buffer still gets one byte.
  if (mBytes == 0) mBytes = 1;
  int fd = memfd_create("graphic-buffer", MFD_CLOEXEC);
  if (fd < 0) return;
  if (ftruncate(fd, static_cast<off_t>(mBytes)) != 0) {
    close(fd);
    return;
  }
  void* base = mmap(nullptr, mBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) {
    close(fd);
    return;
  }
  mBase = base;
  // One descriptor and two ints: the handle takes over fd, which the destructor closes through it,
  // and carries the 64-bit id as low and high halves.
  mHandle = native_handle_create(1, 2);
  mHandle->data[0] = fd;
  mHandle->data[1] = static_cast<int>(static_cast<uint32_t>(mId));
  mHandle->data[2] = static_cast<int>(static_cast<uint32_t>(mId >> 32));
  handle = mHandle;
}

GraphicBuffer::~GraphicBuffer() {
  if (mBase != nullptr) munmap(mBase, mBytes);
  if (mHandle != nullptr) {
    native_handle_close(mHandle);
    native_handle_delete(mHandle);
  }
}

int GraphicBuffer::lock(uint32_t, void** vaddr) {
  std::lock_guard<std::mutex> lock(mLock);
  if (mBase == nullptr) return -ENOMEM;
  // A second lock fails at once instead of waiting, even from the same thread.
  if (mLocked) return -EINVAL;
  mLocked = true;
  *vaddr = mBase;
  return 0;
}

int GraphicBuffer::lockYCbCr(uint32_t, android_ycbcr* ycbcr) {
  std::lock_guard<std::mutex> lock(mLock);
  if (mBase == nullptr) return -ENOMEM;
  if (mLocked || !isYuv(format)) return -EINVAL;
  mLocked = true;
  uint8_t* base = static_cast<uint8_t*>(mBase);
  *ycbcr = {};
  ycbcr->y = base;
  ycbcr->ystride = static_cast<size_t>(stride);
  ycbcr->cstride = static_cast<size_t>(stride);
  ycbcr->chroma_step = 2;
  // Chroma follows the luma plane as interleaved Cr, Cb pairs: with stride 128 and height 50, Cr
  // starts at byte 6400 and Cb at 6401, each advancing by 2.
  ycbcr->cr = base + size_t(stride) * size_t(height);
  ycbcr->cb = static_cast<uint8_t*>(ycbcr->cr) + 1;
  return 0;
}

int GraphicBuffer::unlock() {
  std::lock_guard<std::mutex> lock(mLock);
  if (!mLocked) return -EINVAL;
  mLocked = false;
  return 0;
}

int GraphicBuffer::unlockAsync(int* fenceFd) {
  int status = unlock();
  // No fence is ever produced; -1 tells the caller there is nothing to wait for, and is stored
  // even when unlock fails.
  if (fenceFd != nullptr) *fenceFd = -1;
  return status;
}

bool GraphicBuffer::isLocked() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mLocked;
}

}  // namespace android
