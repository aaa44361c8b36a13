// The TA main thread's server loop: serves every gate bound to the thread
// until an object sets the stop flag.
#pragma once

#include <l4/cxx/ipc_stream>
#include <l4/re/util/object_registry>

class Server {
 public:
  // Serves on the environment's main thread with its factory.
  Server();
  // Runs until stopped. reply is the label owed to the last caller before the
  // first wait, or -1000 when none is owed.
  void loop(long reply);

  L4Re::Util::Object_registry *registry() { return &registry_; }
  void stop() { stop_ = true; }

 private:
  L4::Ipc::Iostream ios_;
  L4Re::Util::Object_registry registry_;
  bool stop_ = false;
};
