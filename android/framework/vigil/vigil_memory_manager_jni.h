// Registration of the natives of the two Java classes the library serves.
#ifndef VIGIL_VIGIL_MEMORY_MANAGER_JNI_H_
#define VIGIL_VIGIL_MEMORY_MANAGER_JNI_H_

#include <nativehelper/jni.h>

namespace vigil {

// Both return 0, or <0 after logging when the natives cannot be registered.
int register_com_quor_server_stability_VigilMemoryManager(JNIEnv* env);
int register_com_quor_server_stability_VigilLibraryTestManager(JNIEnv* env);

}  // namespace vigil

#endif  // VIGIL_VIGIL_MEMORY_MANAGER_JNI_H_
