// The thread sanitizer's view of RefBase reference counts.
//
// Debian's libutils is not built with the sanitizer, so the atomic counts
// inside RefBase::decStrong are invisible to it: the thread that drops the
// last reference and deletes an object seems unordered with every other
// thread that used the object and dropped its own reference before. These
// two definitions come before libutils' on every link line of the tsan tree
// and tell the sanitizer what the counts order:
//   - each decStrong publishes what its thread did with the object;
//   - libutils calls onLastStrongRef on the deleting thread after the count
//     reached 0 and before the object is destroyed, which takes in what
//     every earlier holder published.
#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>
#include <utils/RefBase.h>

#include <cstdio>
#include <cstdlib>

namespace android {

namespace {

using DecStrongFn = void (*)(const RefBase*, const void*);

DecStrongFn LibutilsDecStrong() {
  static const DecStrongFn real = [] {
    auto fn = reinterpret_cast<DecStrongFn>(
        dlsym(RTLD_NEXT, "_ZNK7android7RefBase9decStrongEPKv"));
    if (fn == nullptr) {
      fprintf(stderr, "tsan_refcount: libutils' RefBase::decStrong not found\n");
      abort();
    }
    return fn;
  }();
  return real;
}

}  // namespace

void RefBase::decStrong(const void* id) const {
  __tsan_release(const_cast<RefBase*>(this));
  LibutilsDecStrong()(this, id);
}

void RefBase::onLastStrongRef(const void*) { __tsan_acquire(this); }

}  // namespace android
