// A sync fence: owns one descriptor, or none (NO_FENCE).
#pragma once

#include <utils/RefBase.h>

namespace android {

class Fence : public LightRefBase<Fence> {
 public:
  static const sp<Fence> NO_FENCE;

  Fence() = default;
  explicit Fence(int fd) : mFd(fd) {}
  ~Fence();
  Fence(const Fence&) = delete;
  Fence& operator=(const Fence&) = delete;

  int get() const { return mFd; }
  // A descriptor of the caller's own, or -1.
  int dup() const;
  bool isValid() const { return mFd >= 0; }

 private:
  int mFd = -1;
};

}  // namespace android
