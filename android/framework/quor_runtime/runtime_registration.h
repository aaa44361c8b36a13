// Registration of the library's natives, one function per framework class.
#pragma once

#include <nativehelper/jni.h>

namespace quor_runtime {

int RegisterMessageMonitor(JNIEnv* env);
int RegisterAssetManager(JNIEnv* env);
int RegisterMemReclaimer(JNIEnv* env);
int RegisterRapidSchedManager(JNIEnv* env);

}  // namespace quor_runtime
