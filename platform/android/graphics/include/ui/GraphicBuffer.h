// A graphics buffer: shared memory (a memfd) behind a native handle of one
// descriptor and two integers (the buffer's 64-bit id, low word first), so
// another process can tell which buffer it was handed.
//
// Strides: YUV formats (0x11, 0x23, 0x32315659) have rows of the width
// rounded up to 64 pixels; every other format rows of the width. Locks are
// counted, so a test can tell whether a buffer was left locked.
#pragma once

#include <stdint.h>

#include <mutex>

#include <system/graphics.h>
#include <system/window.h>
#include <utils/RefBase.h>

namespace android {

class GraphicBuffer : public ANativeWindowBuffer, public virtual RefBase {
 public:
  GraphicBuffer(uint32_t width, uint32_t height, int format, uint64_t usage);
  ~GraphicBuffer() override;

  static GraphicBuffer* from(ANativeWindowBuffer* buffer) {
    return static_cast<GraphicBuffer*>(buffer);
  }

  // 0, or NO_MEMORY when the memory could not be made.
  int initCheck() const { return mBase != nullptr ? 0 : -12; }
  uint64_t getId() const { return mId; }
  uint32_t getWidth() const { return width; }
  uint32_t getHeight() const { return height; }
  uint32_t getStride() const { return stride; }
  int getPixelFormat() const { return format; }
  buffer_handle_t getNativeBuffer() const { return handle; }
  ANativeWindowBuffer* getNativeWindowBuffer() { return this; }

  // 0, or -EINVAL when already locked (or, for lockYCbCr, not a YUV format).
  int lock(uint32_t usage, void** vaddr);
  int lockYCbCr(uint32_t usage, android_ycbcr* ycbcr);
  int unlock();
  // Unlocks; *fenceFd gets -1 (the memory is ready at once).
  int unlockAsync(int* fenceFd);
  bool isLocked() const;

 private:
  static bool isYuv(int format);

  uint64_t mId;
  void* mBase = nullptr;
  size_t mBytes = 0;
  native_handle_t* mHandle = nullptr;
  mutable std::mutex mLock;
  bool mLocked = false;
};

}  // namespace android
