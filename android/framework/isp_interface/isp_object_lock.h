// A lock per Java object, for the creates and destroys of its native
// context: they run one at a time for that object, and a destroy that
// waits for the object's conversions holds up no other object.
#pragma once

#include <jni.h>

#include <list>
#include <mutex>

namespace android {

class IspObjectLock {
 public:
  // Takes the lock of the object thiz refers to; held until destroyed.
  IspObjectLock(JNIEnv* env, jobject thiz);
  ~IspObjectLock();
  IspObjectLock(const IspObjectLock&) = delete;
  IspObjectLock& operator=(const IspObjectLock&) = delete;

 private:
  // Kept only while some thread holds or waits for it; found by the
  // object's identity (a reference's value is no identity).
  struct Entry {
    jobject object;  // a global reference
    std::mutex lock;
    size_t users = 0;
  };

  static std::list<Entry>& Entries();

  JNIEnv* mEnv;
  std::list<Entry>::iterator mEntry;
};

}  // namespace android
