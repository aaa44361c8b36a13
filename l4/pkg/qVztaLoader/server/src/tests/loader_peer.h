// The gate's side of the loader, for tests: starts the normal-world memory
// service and a loader task, and talks to "tee_server_s" the way the gate
// does (operation 2 to register the pool, operation 3 then 0 per request).
#pragma once

#include <l4/host/task_process.h>
#include <l4/sys/types.h>

#include <string>
#include <vector>

class Loader_peer {
 public:
  // program: the loader build to start; record: the file the session double
  // writes its calls to; with_aux false starts it without an auxiliary block.
  Loader_peer(char const *program, std::string const &record, std::string const &log,
              bool with_aux = true);
  ~Loader_peer();

  bool started() const { return started_; }

  // Operation 2 with the pool's address and size; the reply label.
  long register_pool(l4_uint64_t pa, l4_uint32_t size);
  // Operation 3, then operation 0 on the handler gate it gave; the label of
  // the second call, or -1 when no handler gate arrived.
  long post(l4_uint64_t pa, l4_uint32_t size);
  // Waits up to timeout_ms for the loader to end; its exit status, or -1.
  int wait_end(int timeout_ms);
  // Any words to "tee_server_s"; the reply label (-2000 - code on an IPC error).
  long call(std::vector<l4_uint32_t> const &words);

 private:
  L4Re::Host::Task_process mc_;
  L4Re::Host::Task_process loader_;
  l4_cap_idx_t mc_gate_ = L4_INVALID_CAP;
  l4_cap_idx_t loader_gate_ = L4_INVALID_CAP;
  bool started_ = false;
};
