// The Java result classes the memory natives fill, looked up once at load.
#ifndef VIGIL_VIGIL_RESULT_CLASSES_H_
#define VIGIL_VIGIL_RESULT_CLASSES_H_

#include <string>

#include <jni_text/safe_string.h>
#include <nativehelper/jni.h>

namespace vigil {

// What both per-process classes have: the constructor and the setters of
// the process's identity.
struct ProcClass {
  jclass clazz;
  jmethodID ctor, setName, setPid, setOomadj;
};

struct ResultClasses {
  struct {
    ProcClass proc;
    jmethodID setRss, setPss;
  } dmaBufProc;
  struct {
    jclass clazz;
    jmethodID ctor, add, setTotalSize, setKernelRss, setTotalRss, setTotalPss,
        setRuntimeTotalRss, setNativeTotalRss;
  } dmaBuf;
  struct {
    ProcClass proc;
    jmethodID setSize, setGfxDev, setGlMtrack;
  } kgslProc;
  struct {
    jclass clazz;
    jmethodID ctor, add, setTotalSize, setRuntimeTotalSize, setNativeTotalSize;
  } kgsl;
};

// Filled by LoadResultClasses; read-only afterwards.
const ResultClasses& resultClasses();

// Finds every class and method; a missing one ends the process.
void LoadResultClasses(JNIEnv* env);

// Registers natives on a class; logs and returns <0 on failure.
int RegisterNativeMethods(JNIEnv* env, const char* className, const JNINativeMethod* methods,
                          int count);

// Calls a void Java method; false when it raised an exception, which stays
// pending for the caller to return with.
template <typename... Args>
bool CallVoid(JNIEnv* env, jobject object, jmethodID method, Args... args) {
  env->CallVoidMethod(object, method, args...);
  return !env->ExceptionCheck();
}

// A new per-process object with its identity set; null, with the exception
// pending, when the VM could not create or fill it.
jobject NewProcObject(JNIEnv* env, const ProcClass& procClass, const std::string& name, int pid,
                      int oomAdj);

using qv_jni::NewSafeString;

}  // namespace vigil

#endif  // VIGIL_VIGIL_RESULT_CLASSES_H_
