// The natives of the JVM test's TestNatives class: recording Surfaces
// behind Java Surfaces, image buffers behind Java images, and static
// metadata behind CameraMetadataNative, made the way the platform makes
// them for the bridge.
#include <jni.h>
#include <stdio.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <camera/CameraMetadata.h>
#include <gui/BufferItem.h>
#include <gui/Surface.h>

#include "isp_interface_context.h"

namespace {

using android::BufferItem;
using android::GraphicBuffer;
using android::sp;
using android::Surface;

// Finds a long field ("J") by name in the object's runtime class, superclasses included. The class
// reference is deleted at once so that repeated calls in one native frame do not pile up local
// references. A missing field gives a null ID with NoSuchFieldError pending.
jfieldID Field(JNIEnv* env, jobject object, const char* name) {
  jclass clazz = env->GetObjectClass(object);
  jfieldID id = env->GetFieldID(clazz, name, "J");
  env->DeleteLocalRef(clazz);
  return id;
}

// The pointer is borrowed: the reference stays with the Java object, and the result is null once
// releaseSurface has zeroed the field.
Surface* NativeSurface(JNIEnv* env, jobject surface) {
  return reinterpret_cast<Surface*>(env->GetLongField(surface, Field(env, surface, "mNativeObject")));
}

BufferItem* Item(JNIEnv* env, jobject image) {
  return reinterpret_cast<BufferItem*>(env->GetLongField(image, Field(env, image, "mNativeBuffer")));
}

// Joins ids with commas, so 1, 1, 1 becomes "1,1,1". An empty list becomes "-", which keeps a
// visible value after "queued=" and "cancelled=" in the record line.
std::string Ids(const std::vector<uint64_t>& ids) {
  std::string text;
  for (uint64_t id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
  return text.empty() ? "-" : text;
}

// A reference to a bridge context held by the test, away from Java.
sp<android::IspInterfaceContext> gHeldContext;

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_tolvek_camera_isp_TestNatives_holdContext(JNIEnv* env, jclass,
                                                                         jobject isp) {
  // Assigning the raw pointer to the sp takes a strong reference of its own, beside the one
  // mNativeContext owns, so the context outlives a destroy on the Java side.
  gHeldContext = reinterpret_cast<android::IspInterfaceContext*>(
      env->GetLongField(isp, Field(env, isp, "mNativeContext")));
}

// Drops the held reference on a thread the JVM does not know, and waits for
// that thread.
JNIEXPORT void JNICALL Java_com_tolvek_camera_isp_TestNatives_dropContextOnNativeThread(JNIEnv*,
                                                                                       jclass) {
  // The move empties gHeldContext, so the new thread has the only copy of this reference. If it is
  // the last one, the context's destructor runs on that thread, before join returns.
  std::thread([context = std::move(gHeldContext)]() mutable { context.clear(); }).join();
}

JNIEXPORT void JNICALL Java_com_tolvek_camera_isp_TestNatives_newSurface(
    JNIEnv* env, jclass, jobject surface, jint width, jint height, jint format, jint minUndequeued,
    jint dataspace) {
  sp<Surface> native = new Surface(Surface::Options{width, height, format, minUndequeued, dataspace});
  // The local sp gives up its reference on return; without this extra one the Surface would be
  // gone while the field still pointed at it. The decStrong in releaseSurface pairs with it.
  native->incStrong(nullptr);  // the Java object's reference
  env->SetLongField(surface, Field(env, surface, "mNativeObject"),
                    reinterpret_cast<jlong>(native.get()));
}

JNIEXPORT jstring JNICALL Java_com_tolvek_camera_isp_TestNatives_surfaceRecord(JNIEnv* env, jclass,
                                                                              jobject surface) {
  // The Surface must not have been released yet, as the pointer is used without a null check.
  Surface::Record r = NativeSurface(env, surface)->record();
  // Room for "0x", the 16 digits of a 64-bit value and the terminator, 19 bytes in all.
  char usage[32];
  snprintf(usage, sizeof(usage), "0x%llx", static_cast<unsigned long long>(r.usage));
  std::string text = "api=" + std::to_string(r.connectedApi) +
                     " listener=" + std::to_string(r.hasListener) +
                     " count=" + std::to_string(r.bufferCount) + " dims=" +
                     std::to_string(r.bufferWidth) + "x" + std::to_string(r.bufferHeight) +
                     " usage=" + usage + " held=" + std::to_string(r.held) +
                     " queued=" + Ids(r.queued) + " cancelled=" + Ids(r.cancelled) +
                     " released=" + std::to_string(r.releasedToListener);
  return env->NewStringUTF(text.c_str());
}

JNIEXPORT jboolean JNICALL Java_com_tolvek_camera_isp_TestNatives_awaitHeldAtMost(
    JNIEnv* env, jclass, jobject surface, jint held, jint timeoutMs) {
  return NativeSurface(env, surface)->waitForHeldAtMost(held, std::chrono::milliseconds(timeoutMs));
}

JNIEXPORT void JNICALL Java_com_tolvek_camera_isp_TestNatives_releaseSurface(JNIEnv* env, jclass,
                                                                            jobject surface) {
  Surface* native = NativeSurface(env, surface);
  // Cleared before the reference is dropped, so the field does not point at a freed Surface; a
  // second call reads null and does nothing.
  env->SetLongField(surface, Field(env, surface, "mNativeObject"), 0);
  if (native != nullptr) native->decStrong(nullptr);
}

JNIEXPORT jlong JNICALL Java_com_tolvek_camera_isp_TestNatives_attachBuffer(
    JNIEnv* env, jclass, jobject image, jint width, jint height, jint format, jboolean locked) {
  auto* item = new BufferItem();  // lives as long as the test's JVM
  item->mGraphicBuffer = new GraphicBuffer(width, height, format, 3);
  if (locked) {
    void* vaddr;
    // Only the locked state matters here, so the mapped address is dropped. isLocked later shows
    // whether the bridge unlocked the buffer.
    item->mGraphicBuffer->lock(3, &vaddr);
  }
  env->SetLongField(image, Field(env, image, "mNativeBuffer"), reinterpret_cast<jlong>(item));
  // The buffer's id lets the test match this image with the one named in the service's request
  // record.
  return static_cast<jlong>(item->mGraphicBuffer->getId());
}

JNIEXPORT jboolean JNICALL Java_com_tolvek_camera_isp_TestNatives_isLocked(JNIEnv* env, jclass,
                                                                          jobject image) {
  BufferItem* item = Item(env, image);
  // An image that had no buffer attached counts as unlocked.
  return item != nullptr && item->mGraphicBuffer->isLocked();
}

JNIEXPORT void JNICALL Java_com_tolvek_camera_isp_TestNatives_setMetadata(JNIEnv* env, jclass,
                                                                         jobject metadata,
                                                                         jint jpegMaxSize,
                                                                         jint heicSegments) {
  // The field holds the address of a heap-allocated shared_ptr, not of the metadata itself, so a
  // reader must cast to the shared_ptr type.
  auto* shared = new std::shared_ptr<android::CameraMetadata>(
      std::make_shared<android::CameraMetadata>());
  // A negative argument leaves the entry out, while 0 is still written. The tag is
  // kTagJpegMaxSize.
  if (jpegMaxSize >= 0) (*shared)->update(0x70008, &jpegMaxSize, 1);
  if (heicSegments >= 0) {
    // The entry holds one byte, so larger counts wrap: 256 would be stored as 0.
    const uint8_t segments = static_cast<uint8_t>(heicSegments);
    (*shared)->update(0x1D0001, &segments, 1);
  }
  env->SetLongField(metadata, Field(env, metadata, "mMetadataPtr"), reinterpret_cast<jlong>(shared));
}

}  // extern "C"
