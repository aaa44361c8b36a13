// Caches the Java result classes with their constructor and setter ids, and holds the helpers that
// register natives and build the per-process objects. LoadResultClasses fills one global
// structure, which the natives then read through resultClasses(), so it has to run before any of
// them. A missing class or method aborts the process while loading, whereas a failed registration
// is returned to the caller.
#define LOG_TAG "QUORVigil Memory"

#include "vigil_result_classes.h"

#include <log/log.h>

#include "proc_stats.h"

namespace vigil {
namespace {

// Written only by LoadResultClasses; before that its ids are null and must not be used.
ResultClasses gClasses;

constexpr char kDmaBufProcClass[] = "com/quor/server/stability/DmaBufProcUsageInfo";
constexpr char kDmaBufClass[] = "com/quor/server/stability/DmaBufUsageInfo";
constexpr char kKgslProcClass[] = "com/quor/server/stability/KgslProcUsageInfo";
constexpr char kKgslClass[] = "com/quor/server/stability/KgslUsageInfo";

// FindClass gives a local reference that ends with the current native call. The global one stays
// valid across calls and threads, and keeps the class loaded, on which the cached method ids
// depend.
jclass FindGlobalClass(JNIEnv* env, const char* name) {
  jclass local = env->FindClass(name);
  LOG_ALWAYS_FATAL_IF(local == nullptr, "Unable to find class %s", name);
  auto global = static_cast<jclass>(env->NewGlobalRef(local));
  LOG_ALWAYS_FATAL_IF(global == nullptr, "Unable to create global reference.");
  env->DeleteLocalRef(local);
  return global;
}

// The id belongs to this exact name and signature; a setter changed from long to int on the Java
// side is not found and aborts here.
jmethodID Method(JNIEnv* env, jclass clazz, const char* name, const char* signature) {
  jmethodID id = env->GetMethodID(clazz, name, signature);
  LOG_ALWAYS_FATAL_IF(id == nullptr, "Unable to find method %s with signature %s", name,
                      signature);
  return id;
}

// The part common to both per-process classes, which lets NewProcObject fill either of them.
ProcClass LoadProcClass(JNIEnv* env, const char* name) {
  ProcClass p{};
  p.clazz = FindGlobalClass(env, name);
  p.ctor = Method(env, p.clazz, "<init>", "()V");
  p.setName = Method(env, p.clazz, "setName", "(Ljava/lang/String;)V");
  p.setPid = Method(env, p.clazz, "setPid", "(I)V");
  p.setOomadj = Method(env, p.clazz, "setOomadj", "(I)V");
  return p;
}

}  // namespace

const ResultClasses& resultClasses() { return gClasses; }

// All setters here take a long ("(J)V"), so callers must pass a jlong; JNI does not convert
// variadic arguments.
void LoadResultClasses(JNIEnv* env) {
  auto& p = gClasses.dmaBufProc;
  p.proc = LoadProcClass(env, kDmaBufProcClass);
  p.setRss = Method(env, p.proc.clazz, "setRss", "(J)V");
  p.setPss = Method(env, p.proc.clazz, "setPss", "(J)V");

  auto& d = gClasses.dmaBuf;
  d.clazz = FindGlobalClass(env, kDmaBufClass);
  d.ctor = Method(env, d.clazz, "<init>", "()V");
  d.add = Method(env, d.clazz, "add", "(Lcom/quor/server/stability/DmaBufProcUsageInfo;)V");
  d.setTotalSize = Method(env, d.clazz, "setTotalSize", "(J)V");
  d.setKernelRss = Method(env, d.clazz, "setKernelRss", "(J)V");
  d.setTotalRss = Method(env, d.clazz, "setTotalRss", "(J)V");
  d.setTotalPss = Method(env, d.clazz, "setTotalPss", "(J)V");
  d.setRuntimeTotalRss = Method(env, d.clazz, "setRuntimeTotalRss", "(J)V");
  d.setNativeTotalRss = Method(env, d.clazz, "setNativeTotalRss", "(J)V");

  auto& kp = gClasses.kgslProc;
  kp.proc = LoadProcClass(env, kKgslProcClass);
  kp.setSize = Method(env, kp.proc.clazz, "setSize", "(J)V");
  kp.setGfxDev = Method(env, kp.proc.clazz, "setGfxDev", "(J)V");
  kp.setGlMtrack = Method(env, kp.proc.clazz, "setGlMtrack", "(J)V");

  auto& k = gClasses.kgsl;
  k.clazz = FindGlobalClass(env, kKgslClass);
  k.ctor = Method(env, k.clazz, "<init>", "()V");
  k.add = Method(env, k.clazz, "add", "(Lcom/quor/server/stability/KgslProcUsageInfo;)V");
  k.setTotalSize = Method(env, k.clazz, "setTotalSize", "(J)V");
  k.setRuntimeTotalSize = Method(env, k.clazz, "setRuntimeTotalSize", "(J)V");
  k.setNativeTotalSize = Method(env, k.clazz, "setNativeTotalSize", "(J)V");
}

int RegisterNativeMethods(JNIEnv* env, const char* className, const JNINativeMethod* methods,
                          int count) {
  jclass clazz = env->FindClass(className);
  if (clazz == nullptr || env->RegisterNatives(clazz, methods, count) < 0) {
    // The failure is reported by the return value, so the Java exception is cleared; the caller
    // can then go on to log and return without one pending.
    if (env->ExceptionCheck()) env->ExceptionClear();
    ALOGE("RegisterNatives failed for '%s'", className);
    return -1;
  }
  env->DeleteLocalRef(clazz);
  return 0;
}

// Returns a new local reference that the caller must delete, or null when any step failed. Memory
// figures are left for the caller to set.
jobject NewProcObject(JNIEnv* env, const ProcClass& procClass, const std::string& name, int pid,
                      int oomAdj) {
  jobject info = env->NewObject(procClass.clazz, procClass.ctor);
  if (info == nullptr) return nullptr;
  jstring text = NewSafeString(env, name);
  bool filled = text != nullptr && CallVoid(env, info, procClass.setName, text);
  // The string is released whether or not setName succeeded, before the remaining setters run.
  if (text != nullptr) env->DeleteLocalRef(text);
  filled = filled && CallVoid(env, info, procClass.setPid, static_cast<jint>(pid)) &&
           CallVoid(env, info, procClass.setOomadj, static_cast<jint>(oomAdj));
  if (!filled) {
    // A partly filled object is never handed out.
    env->DeleteLocalRef(info);
    return nullptr;
  }
  return info;
}

}  // namespace vigil
