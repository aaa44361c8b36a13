// A loader thread that serves objects registered with its registry: the
// parent gates of the TAs, "ta_manager" and "ta_ns" each get one.
#pragma once

#include <l4/re/util/object_registry>

namespace ZtaLoader {

// Starts the thread and returns its registry once the thread serves; null
// (logged) when the thread cannot be created. The thread lives as long as
// the program.
L4Re::Util::Object_registry *start_server_thread(char const *name);

}  // namespace ZtaLoader
