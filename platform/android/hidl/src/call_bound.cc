// Bounded calls into other processes, on a lent serving thread (see
// <hwbinder/CallBound.h>).
#include <hwbinder/CallBound.h>

#include "endpoint_connections.h"
#include "serving_pool.h"

namespace android {
namespace hardware {

ScopedCallBound::ScopedCallBound(std::chrono::milliseconds bound)
    : mDeadline(std::make_unique<CallDeadline>(bound)), mLent(LendServingThread()) {}

ScopedCallBound::~ScopedCallBound() {
  if (mLent) EndLending();
}

}  // namespace hardware
}  // namespace android
