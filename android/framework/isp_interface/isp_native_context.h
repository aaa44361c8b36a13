// The Java object's mNativeContext: the context's address, owning one
// strong reference.
#pragma once

#include <jni.h>

#include "isp_interface_context.h"

namespace android {

sp<IspInterfaceContext> IspInterface_getNativeContext(JNIEnv* env, jobject thiz);
// Takes a reference on context (may be null), drops the old one, stores.
void IspInterface_setNativeContext(JNIEnv* env, jobject thiz, const sp<IspInterfaceContext>& context);

}  // namespace android
