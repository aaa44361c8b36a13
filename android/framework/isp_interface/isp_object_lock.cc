/*
 * Threads that name the same Java object queue on one list entry's mutex, found or added under the
 * list lock and erased by its last user.
 */
#include "isp_object_lock.h"

namespace android {

namespace {

// Guards the list only: held for a look-up, never across a create or
// destroy.
std::mutex gEntriesLock;

}  // namespace

std::list<IspObjectLock::Entry>& IspObjectLock::Entries() {
  static auto* entries = new std::list<Entry>;
  return *entries;
}

IspObjectLock::IspObjectLock(JNIEnv* env, jobject thiz) : mEnv(env) {
  {
    std::lock_guard<std::mutex> lock(gEntriesLock);
    std::list<Entry>& entries = Entries();
    mEntry = entries.begin();
    while (mEntry != entries.end() && !env->IsSameObject(mEntry->object, thiz)) ++mEntry;
    if (mEntry == entries.end()) {
      mEntry = entries.emplace(entries.end());
      mEntry->object = env->NewGlobalRef(thiz);
    }
    // Counted under the list lock before the wait below, so a holder that leaves first still finds
    // users above 0 and keeps the entry.
    ++mEntry->users;
  }
  mEntry->lock.lock();
}

IspObjectLock::~IspObjectLock() {
  mEntry->lock.unlock();
  std::lock_guard<std::mutex> lock(gEntriesLock);
  if (--mEntry->users == 0) {
    mEnv->DeleteGlobalRef(mEntry->object);
    Entries().erase(mEntry);
  }
}

}  // namespace android
