// libzosys_jni: the native methods of vendor.tolvek.hardware.zosys.V3_0.ZoSys.
// Files and properties go through the vendor service IZoSys@3.0 ("default");
// data travels in shared memory blocks the service allocates.
//
// Every call to the service is checked: a transport error (a dead or
// missing service) fails the method like a refusal does, and never ends the
// Java process.
#include <nativehelper/jni.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include <hidlmemory/mapping.h>
#include <log/log.h>
#include <vendor/tolvek/hardware/zosys/3.0/IZoSys.h>

namespace {

constexpr char kLogTag[] = "zosys@3.0-JNI";

using android::sp;
using android::hardware::hidl_memory;
using android::hardware::hidl_string;
using android::hardware::Return;
using vendor::tolvek::hardware::zosys::V1_0::IBlockResult;
using vendor::tolvek::hardware::zosys::V1_0::IFileSizeResult;
using vendor::tolvek::hardware::zosys::V3_0::IZoSys;

// Java reads this as the signed byte -1; writeToFile returns it on every failure and 1 on success.
constexpr jbyte kWriteFailed = static_cast<jbyte>(0xFF);
// A result no service call gives: stays when a callback never runs.
constexpr int32_t kNotAnswered = 22;

// Written only by init, under gInitLock; gInitialised is set after
// gService, so a method that sees it set sees the service too.
std::mutex gInitLock;
// The other natives read this without gInitLock, which is sound because init assigns it only while
// it is null and sets the flag only once it is not.
sp<IZoSys> gService;
std::atomic<uint8_t> gInitialised{0};

#define LOGI(...) __android_log_print(ANDROID_LOG_INFO, kLogTag, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, kLogTag, __VA_ARGS__)
#define LOGV(...) __android_log_print(ANDROID_LOG_VERBOSE, kLogTag, __VA_ARGS__)

// Pairs with the release store in init, so a thread that reads a non-zero flag also sees the
// service. The other natives must ask this first, as they use gService without a null check.
bool Initialised() { return gInitialised.load(std::memory_order_acquire) != 0; }

// A Java string as UTF-8 for the length of a call; null when the string is.
class Utf8 {
 public:
  // GetStringUTFChars can also give null when memory runs out, so callers test get() and not the
  // jstring. The env belongs to the calling thread and the jstring is only borrowed, so an object
  // must not outlive the native call it was made in.
  Utf8(JNIEnv* env, jstring text)
      : mEnv(env), mText(text), mChars(text ? env->GetStringUTFChars(text, nullptr) : nullptr) {}
  ~Utf8() {
    if (mChars != nullptr) mEnv->ReleaseStringUTFChars(mText, mChars);
  }
  Utf8(const Utf8&) = delete;
  Utf8& operator=(const Utf8&) = delete;
  const char* get() const { return mChars; }

 private:
  JNIEnv* mEnv;
  jstring mText;
  const char* mChars;
};

// Size of the block for `size` bytes: whole pages, with room to spare when
// the size is not a multiple of a page.
uint64_t BlockSize(uint64_t size) {
  // A whole number of pages is kept: 4096 gives 4096, and 0 gives 0, which readFromFile refuses.
  // Other sizes gain 0x3000 and are cut down to a page boundary: 1 becomes 12289, then 12288; 5000
  // becomes 17288, then 16384. Callers cap the size at INT32_MAX, so the 64-bit sum cannot wrap.
  return size % 4096 == 0 ? size : (size + 0x3000) & ~uint64_t{0xFFF};
}

// Asks the service for a block; false (logged) on any failure.
bool Allocate(const char* method, uint64_t size, hidl_memory* block) {
  int32_t result = kNotAnswered;
  Return<void> ret = gService->AllocateBlock(size, [&](const IBlockResult& answer) {
    // The callback runs before AllocateBlock returns, so capturing locals by reference is sound.
    // The answer is lent for the callback only, hence the copy into *block.
    result = answer.result;
    *block = answer.block;
    LOGV("%s result = %d\n", method, result);
  });
  // The transport status is looked at first, since after an error result may still be kNotAnswered
  // and says nothing about the service.
  if (!ret.isOk()) {
    LOGE("%s AllocateBlock() transport error: %s\n", method, ret.description().c_str());
    return false;
  }
  if (result != 0) {
    LOGE("%s AllocateBlock() failed(), result = %d\n", method, result);
    return false;
  }
  return true;
}

// Gives a block back; a failure is only logged.
void Release(const char* method, const hidl_memory& block) {
  Return<void> ret = gService->ReleaseBlock(block);
  // A failed Return that nobody looked at aborts the process when it is destroyed, so isOk() has
  // to be called even though only a log line follows.
  if (!ret.isOk()) {
    LOGE("%s ReleaseBlock() transport error: %s\n", method, ret.description().c_str());
  }
}

}  // namespace

extern "C" {

// V3_10 is the JNI spelling of V3_0, in which _1 stands for an underscore. True is returned once,
// by the call that sets the flag; later calls return false although the natives work. When the
// service is missing, gService stays null and a later call looks for it again.
JNIEXPORT jboolean JNICALL Java_vendor_tolvek_hardware_zosys_V3_10_ZoSys_init(JNIEnv*, jclass) {
  std::lock_guard<std::mutex> lock(gInitLock);
  if (gService == nullptr) {
    gService = IZoSys::getService("default", false);
    if (gService != nullptr) {
      LOGI("get zosys@3.0 service successful");
    } else {
      LOGI("get zosys@3.0 service failed");
    }
  }
  if (gService == nullptr) {
    LOGE("Unable to initialize the HIDL zosys@3.0");
    return JNI_FALSE;
  }
  // Earlier stores were made under gInitLock, which is held here too, so a relaxed read is enough.
  if (gInitialised.load(std::memory_order_relaxed) != 0) return JNI_FALSE;
  LOGI("set init to true");
  gInitialised.store(1, std::memory_order_release);
  return JNI_TRUE;
}

JNIEXPORT jlong JNICALL Java_vendor_tolvek_hardware_zosys_V3_10_ZoSys_getFileSize(
    JNIEnv* env, jclass, jstring path, jstring name) {
  if (!Initialised()) {
    LOGE("libzosys_jni not init, return fileSize is -1\n");
    return -1;
  }
  Utf8 nativePath(env, path);
  Utf8 nativeName(env, name);
  if (nativePath.get() == nullptr || nativeName.get() == nullptr) {
    LOGE("%s parameter is invalid, return fileSize is -1\n", __func__);
    return -1;
  }
  LOGV("%s nativePath = %s, nativeName = %s\n", __func__, nativePath.get(), nativeName.get());
  uint64_t size = 0;
  int32_t result = kNotAnswered;
  Return<void> ret = gService->GetFileSize(
      nativePath.get(), nativeName.get(), [&](const IFileSizeResult& answer) {
        size = answer.size;
        result = answer.result;
        if (result != 0) LOGE("%s GetFileSize() failed(), result=%d\n", __func__, result);
      });
  if (!ret.isOk()) {
    LOGE("%s GetFileSize() transport error: %s\n", __func__, ret.description().c_str());
    return -1;
  }
  if (result != 0) {
    LOGE("%s GetFileSize() failed(), result = %d\n", __func__, result);
    return -1;
  }
  // A larger value would turn negative as a jlong and could pass for the -1 that reports failure.
  if (size > static_cast<uint64_t>(INT64_MAX)) {
    LOGE("%s GetFileSize() size %llu is out of range\n", __func__,
         static_cast<unsigned long long>(size));
    return -1;
  }
  return static_cast<jlong>(size);
}

JNIEXPORT jbyteArray JNICALL Java_vendor_tolvek_hardware_zosys_V3_10_ZoSys_readFromFile(
    JNIEnv* env, jclass, jstring path, jstring name, jlong size) {
  if (!Initialised()) {
    LOGE("libzosys_jni not init, return\n");
    return nullptr;
  }
  Utf8 nativePath(env, path);
  Utf8 nativeName(env, name);
  // A Java array holds at most INT32_MAX bytes.
  if (size < 0 || size > INT32_MAX || nativePath.get() == nullptr || nativeName.get() == nullptr) {
    LOGE("%s parameter is invalid,return\n", __func__);
    return nullptr;
  }
  const uint64_t blockSize = BlockSize(static_cast<uint64_t>(size));
  if (blockSize == 0) {
    LOGE("mSize == 0, abort\n");
    return nullptr;
  }
  hidl_memory block;
  if (!Allocate(__func__, blockSize, &block)) return nullptr;

  // From here on every path reaches Release; array stays null unless the block was read, mapped
  // and found large enough.
  jbyteArray array = nullptr;
  int32_t result = kNotAnswered;
  // No size is passed, so the service decides how much of the block it fills. The block in the
  // answer is ignored; the bytes are taken from the one allocated above.
  Return<void> ret = gService->ReadFromFile(block, nativePath.get(), nativeName.get(),
                                            [&](const IBlockResult& answer) {
                                              result = answer.result;
                                              LOGV("%s ReadFromFile() result = %d\n", __func__,
                                                   result);
                                            });
  if (!ret.isOk()) {
    LOGE("%s ReadFromFile() transport error: %s\n", __func__, ret.description().c_str());
  } else if (result != 0) {
    LOGE("%s ReadFromFile() failed(), result = %d\n", __func__, result);
  } else {
    sp<android::hidl::memory::V1_0::IMemory> memory = android::hardware::mapMemory(block);
    // The mapped size is checked below before the copy, because SetByteArrayRegion reads size
    // bytes from this pointer.
    void* data = memory != nullptr ? memory->getPointer() : nullptr;
    if (data == nullptr) {
      LOGE("data is null\n");
    } else if (memory->getSize() < static_cast<uint64_t>(size)) {
      LOGE("%s block of %llu bytes is too small\n", __func__,
           static_cast<unsigned long long>(memory->getSize()));
    } else {
      memory->read();
      // When this fails it returns null with an OutOfMemoryError pending; the block is still
      // committed and released, and Java then sees the exception.
      array = env->NewByteArray(static_cast<jsize>(size));
      if (array != nullptr) {
        env->SetByteArrayRegion(array, 0, static_cast<jsize>(size),
                                static_cast<const jbyte*>(data));
      }
      memory->commit();
    }
  }
  Release(__func__, block);
  return array;
}

JNIEXPORT jbyte JNICALL Java_vendor_tolvek_hardware_zosys_V3_10_ZoSys_writeToFile(
    JNIEnv* env, jclass, jbyteArray data, jstring path, jstring name, jlong size) {
  if (!Initialised()) {
    LOGE("libzosys_jni not init, return\n");
    return kWriteFailed;
  }
  Utf8 nativePath(env, path);
  Utf8 nativeName(env, name);
  if (size <= 0 || size > INT32_MAX || nativePath.get() == nullptr ||
      nativeName.get() == nullptr) {
    LOGE("%s parameter is invalid,return\n", __func__);
    return kWriteFailed;
  }
  jbyte* bytes = data != nullptr ? env->GetByteArrayElements(data, nullptr) : nullptr;
  // The length must equal size exactly, because memcpy later takes size bytes from the array. A
  // null array leaves bytes null, so the first test keeps GetArrayLength from being called on it.
  if (bytes == nullptr || env->GetArrayLength(data) != size) {
    LOGE("%s write data is invalid,return\n", __func__);
    if (bytes != nullptr) env->ReleaseByteArrayElements(data, bytes, JNI_ABORT);
    return kWriteFailed;
  }
  jbyte outcome = kWriteFailed;
  const uint64_t blockSize = BlockSize(static_cast<uint64_t>(size));
  hidl_memory block;
  if (blockSize == 0) {
    LOGE("mSize == 0, abort\n");
  } else if (Allocate(__func__, blockSize, &block)) {
    sp<android::hidl::memory::V1_0::IMemory> memory = android::hardware::mapMemory(block);
    void* target = memory != nullptr ? memory->getPointer() : nullptr;
    if (memory == nullptr) {
      LOGE("handlePath return error\n");
    } else if (target == nullptr) {
      LOGE("data is null\n");
    } else if (memory->getSize() < static_cast<uint64_t>(size)) {
      LOGE("%s block of %llu bytes is too small\n", __func__,
           static_cast<unsigned long long>(memory->getSize()));
    } else {
      // The write is bracketed by update() and commit(), and commit() comes before WriteToFile,
      // since the service then reads the same memory.
      memory->update();
      memcpy(target, bytes, static_cast<size_t>(size));
      memory->commit();
      Return<int32_t> written = gService->WriteToFile(block, nativePath.get(), nativeName.get(),
                                                      static_cast<uint64_t>(size));
      if (!written.isOk()) {
        LOGE("%s WriteToFile() transport error: %s\n", __func__, written.description().c_str());
      } else if (static_cast<int32_t>(written) != 0) {
        LOGE("%s WriteToFile() failed(), result = %d\n", __func__, static_cast<int32_t>(written));
      } else {
        outcome = 1;
      }
    }
    Release(__func__, block);
  }
  // JNI_ABORT frees a copied buffer without writing it back to the Java array, which is enough
  // because the bytes are only read here.
  env->ReleaseByteArrayElements(data, bytes, JNI_ABORT);
  return outcome;
}

JNIEXPORT jboolean JNICALL Java_vendor_tolvek_hardware_zosys_V3_10_ZoSys_setProp(
    JNIEnv* env, jclass, jstring key, jstring value) {
  if (!Initialised()) {
    LOGE("libzosys_jni not init, return\n");
    return JNI_FALSE;
  }
  Utf8 nativeKey(env, key);
  Utf8 nativeValue(env, value);
  if (nativeKey.get() == nullptr || nativeValue.get() == nullptr) {
    LOGE("%s parameter is invalid,return\n", __func__);
    return JNI_FALSE;
  }
  Return<int32_t> result = gService->SetProp(nativeKey.get(), nativeValue.get());
  // Must come before the casts to int32_t, as in writeToFile: taking the value out of a failed
  // Return aborts the process.
  if (!result.isOk()) {
    LOGE("%s SetProp() transport error: %s\n", __func__, result.description().c_str());
    return JNI_FALSE;
  }
  LOGV("%s SetProp() result = %d\n", __func__, static_cast<int32_t>(result));
  return static_cast<int32_t>(result) == 0 ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"
