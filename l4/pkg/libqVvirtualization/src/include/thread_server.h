// The library's own server thread: one extra thread that runs the standard
// server loop, so that libtaskvm can serve objects (the dataspaces over task
// memory) without borrowing a thread of the caller. Objects are reached
// through IPC gates whose label is the object's address.
#pragma once

#include <l4/cxx/ipc_server>
#include <l4/cxx/ipc_stream>
#include <l4/sys/capability>
#include <pthread.h>

class Thread_server {
 public:
  // Starts the server thread. A failed start is printed and leaves
  // started() false; every later bind then fails.
  Thread_server();
  Thread_server(Thread_server const &) = delete;
  Thread_server &operator=(Thread_server const &) = delete;

  bool started() const { return started_; }
  // The server thread's capability (invalid when the thread did not start).
  L4::Cap<L4::Thread> get_thread_cap() const;
  // A new gate for obj, bound to the server thread; the invalid selector
  // 0xFFFFF800 on failure. The gate is also stored in obj.
  l4_cap_idx_t bind_server_obj(L4::Server_object *obj);
  // Binds an existing gate to the server thread for obj. 0 or -1.
  int bind_server_obj(L4::Server_object *obj, L4::Cap<L4::Ipc_gate> gate);

 private:
  static void *serve(void *self);

  L4::Ipc::Iostream ios_;
  pthread_t thread_{};
  l4_cap_idx_t thread_cap_ = L4_INVALID_CAP;
  bool started_ = false;
};
