// Natives of com.quor.server.stability.VigilMemoryManager. Byte sums are
// handed to Java in KiB: per process shifted per process, totals once.
#include <iterator>

#include <nativehelper/jni.h>

#include <log/log.h>

#include "dmabuf_usage.h"
#include "kgsl_usage.h"
#include "proc_stats.h"
#include "vigil_memory_manager_jni.h"
#include "vigil_result_classes.h"

namespace vigil {
namespace {

// Built on the first call and shared by both readers; a function-local static is initialized once
// even when threads race.
const ProcLookup& procLookup() {
  static const ProcLookup lookup{GetPidOomadj, GetProcessComm};
  return lookup;
}

// A result left half-filled by a Java exception: dropped, the exception
// stays pending and is what the caller sees.
jobject Abandon(JNIEnv* env, jobject result) {
  // DeleteLocalRef is one of the few JNI calls allowed while an exception is pending.
  env->DeleteLocalRef(result);
  return nullptr;
}

// Two overloads because dma-buf sums are unsigned and kgsl sums signed. Both drop the fraction of
// a non-negative size: 1536 bytes give 1.
jlong Kib(uint64_t bytes) { return static_cast<jlong>(bytes >> 10); }
jlong Kib(int64_t bytes) { return static_cast<jlong>(bytes / 1024); }

// Java gets null without an exception when /proc cannot be opened or no buffer was found, and null
// with an exception pending when building the result failed there.
jobject com_quor_server_stability_VigilMemoryManager_readDmabufInfo(JNIEnv* env, jobject) {
  std::vector<android::dmabufinfo::DmaBuffer> buffers;
  if (!ReadAllDmaBufs(&buffers)) {
    __android_log_print(ANDROID_LOG_ERROR, kMemoryTag, "Read DmaBufs Fail");
    return nullptr;
  }
  if (buffers.empty()) {
    __android_log_print(ANDROID_LOG_ERROR, kMemoryTag, "dmabuf info not found");
    return nullptr;
  }
  const DmaBufUsage usage = SummarizeDmaBufs(buffers, procLookup());
  const auto& d = resultClasses().dmaBuf;
  const auto& p = resultClasses().dmaBufProc;
  jobject result = env->NewObject(d.clazz, d.ctor);
  if (result == nullptr) return nullptr;
  for (const DmaBufProcUsage& proc : usage.procs) {
    jobject info = NewProcObject(env, p.proc, proc.name, proc.pid, proc.oomAdj);
    // The && chain stops at the first failed call, so no further setter is called with an
    // exception pending. The process is added last, when its figures are complete.
    const bool added = info != nullptr && CallVoid(env, info, p.setRss, Kib(proc.rss)) &&
                       CallVoid(env, info, p.setPss, Kib(proc.pss)) &&
                       CallVoid(env, result, d.add, info);
    // Freed in every round, on success and on failure, so local references do not pile up with the
    // number of processes.
    if (info != nullptr) env->DeleteLocalRef(info);
    if (!added) return Abandon(env, result);
  }
  const bool totals = CallVoid(env, result, d.setTotalSize, Kib(usage.totalSize)) &&
                      CallVoid(env, result, d.setKernelRss, Kib(usage.kernelRss)) &&
                      CallVoid(env, result, d.setTotalRss, Kib(usage.totalRss)) &&
                      CallVoid(env, result, d.setTotalPss, Kib(usage.totalPss)) &&
                      CallVoid(env, result, d.setRuntimeTotalRss, Kib(usage.runtimeTotalRss)) &&
                      CallVoid(env, result, d.setNativeTotalRss, Kib(usage.nativeTotalRss));
  return totals ? result : Abandon(env, result);
}

// An unreadable file and a size under 1024 bytes both come out as 0; 1023 bytes, for example, give
// 0.
jlong com_quor_server_stability_VigilMemoryManager_getTotalKgsl(JNIEnv*, jobject) {
  return Kib(ReadKgslPageAlloc(kKgslPageAlloc));
}

// A kgsl folder without any process using memory still gives an object, with no processes and zero
// totals; null without an exception is left for a folder that cannot be opened.
jobject com_quor_server_stability_VigilMemoryManager_readKgslInfo(JNIEnv* env, jobject) {
  const std::optional<KgslUsage> usage = ReadKgslUsage(kKgslProcDir, procLookup());
  if (!usage) return nullptr;
  const auto& k = resultClasses().kgsl;
  const auto& p = resultClasses().kgslProc;
  jobject result = env->NewObject(k.clazz, k.ctor);
  if (result == nullptr) return nullptr;
  for (const KgslProcUsage& proc : usage->procs) {
    jobject info = NewProcObject(env, p.proc, proc.name, proc.pid, proc.oomAdj);
    const bool added = info != nullptr && CallVoid(env, info, p.setSize, Kib(proc.total())) &&
                       CallVoid(env, info, p.setGfxDev, Kib(proc.mapped)) &&
                       CallVoid(env, info, p.setGlMtrack, Kib(proc.unmapped)) &&
                       CallVoid(env, result, k.add, info);
    if (info != nullptr) env->DeleteLocalRef(info);
    if (!added) return Abandon(env, result);
  }
  // Shifted from the byte sums, so a total can exceed the sum of the KiB values per process: 8000
  // and 1536 bytes show as 7 and 1, while their total of 9536 shows as 9.
  const bool totals =
      CallVoid(env, result, k.setTotalSize, static_cast<jlong>(usage->totalSize >> 10)) &&
      CallVoid(env, result, k.setRuntimeTotalSize,
               static_cast<jlong>(usage->runtimeTotalSize >> 10)) &&
      CallVoid(env, result, k.setNativeTotalSize,
               static_cast<jlong>(usage->nativeTotalSize >> 10));
  return totals ? result : Abandon(env, result);
}

// Names and signatures must match the native declarations in the Java class exactly, or
// RegisterNatives fails and with it the loading of the library.
const JNINativeMethod kMethods[] = {
    {"readDmabufInfo", "()Lcom/quor/server/stability/DmaBufUsageInfo;",
     reinterpret_cast<void*>(com_quor_server_stability_VigilMemoryManager_readDmabufInfo)},
    {"getTotalKgsl", "()J",
     reinterpret_cast<void*>(com_quor_server_stability_VigilMemoryManager_getTotalKgsl)},
    {"readKgslInfo", "()Lcom/quor/server/stability/KgslUsageInfo;",
     reinterpret_cast<void*>(com_quor_server_stability_VigilMemoryManager_readKgslInfo)},
};

}  // namespace

// The classes are loaded first because the natives use the cached ids without checking them; once
// registered, they can be called.
int register_com_quor_server_stability_VigilMemoryManager(JNIEnv* env) {
  LoadResultClasses(env);
  return RegisterNativeMethods(env, "com/quor/server/stability/VigilMemoryManager", kMethods,
                               static_cast<int>(std::size(kMethods)));
}

}  // namespace vigil
