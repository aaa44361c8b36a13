// One buffer as a consumer received it (what an image reader's image holds).
#pragma once

#include <ui/GraphicBuffer.h>

namespace android {

struct BufferItem {
  sp<GraphicBuffer> mGraphicBuffer;
};

}  // namespace android
