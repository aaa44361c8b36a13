// What a producer hears from the buffer queue's consumer side.
#pragma once

#include <utils/RefBase.h>

namespace android {

class ProducerListener : public virtual RefBase {
 public:
  // A queued buffer came back from the consumer.
  virtual void onBufferReleased() = 0;
  virtual bool needsReleaseNotify() { return true; }
};

}  // namespace android
