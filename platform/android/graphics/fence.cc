/*
 * Closes a fence's descriptor on destruction and hands out close-on-exec duplicates on request.
 */
#include <ui/Fence.h>

#include <fcntl.h>
#include <unistd.h>

namespace android {

const sp<Fence> Fence::NO_FENCE = new Fence();

Fence::~Fence() {
  if (mFd >= 0) close(mFd);
}

int Fence::dup() const { return mFd >= 0 ? fcntl(mFd, F_DUPFD_CLOEXEC, 0) : -1; }

}  // namespace android
