/*
 * Loads the event library at run time and keeps its handle and entry in one global, written
 * without a lock, so OpenEventLibrary must finish before other threads read it.
 */
#include "zosight_event_library.h"

#include <dlfcn.h>

#include "zosight_log.h"

namespace zosight {
namespace {

EventLibrary g_library;

}  // namespace

const EventLibrary& event_library() { return g_library; }

void OpenEventLibrary() {
  // RTLD_NOW makes an unresolved symbol fail here and not during an event.
  g_library.handle = dlopen("libzosight.so", RTLD_NOW);
  if (g_library.handle == nullptr) {
    ZS_LOGE("ZoSight: JNI_OnLoad dlopen fail.");
    return;
  }
  g_library.send_event =
      reinterpret_cast<SendEventFn>(dlsym(g_library.handle, "sendEventZosight"));
  if (g_library.send_event == nullptr) ZS_LOGE("ZoSight: JNI_OnLoad dlsym fail.");
}

}  // namespace zosight
