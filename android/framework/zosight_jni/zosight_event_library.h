// The maker's event-reporting library, opened once when the JNI library
// loads and never closed.
#pragma once

#include <string>

namespace zosight {

// The library's entry: identifier and payload; 0 or more means accepted.
using SendEventFn = int (*)(int id, std::string& payload);

struct EventLibrary {
  void* handle = nullptr;           // null when the library is missing
  SendEventFn send_event = nullptr;  // null when the entry is missing
};

// Written only by OpenEventLibrary, from JNI_OnLoad, before any event call.
const EventLibrary& event_library();

// Opens "libzosight.so" and looks up its entry, logging what is missing.
void OpenEventLibrary();

}  // namespace zosight
