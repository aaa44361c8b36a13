// The producer listener the bridge gives each output Surface it connects.
#pragma once

#include <gui/IProducerListener.h>

namespace android {

class IspInterfaceProducerListener : public ProducerListener {
 public:
  void onBufferReleased() override;
};

}  // namespace android
