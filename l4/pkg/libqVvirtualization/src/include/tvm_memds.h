// Dataspaces over task memory: a range of this task's memory served to
// other tasks through the dataspace protocol by the library's server thread.
//
// On this host only memory the task attached from a dataspace can reach
// another task; pages of the heap, the stack or the program image arrive
// empty, so a client's attach fails. Serve ranges of attached memory.
#pragma once

#include <l4/cxx/ipc_server>
#include <l4/sys/capability>

class TvmDataspace : public L4::Server_object {
 public:
  TvmDataspace(unsigned long start, unsigned int size, unsigned int flags)
      : start_(start), size_(size), flags_(flags) {}
  int dispatch(l4_umword_t obj, L4::Ipc::Iostream &ios) override;
  // Hook kept for the interface; serving uses dispatch.
  int map() { return 0; }

 private:
  int op_map(l4_umword_t obj, L4::Ipc::Iostream &ios);

  unsigned long start_;
  unsigned int size_;
  unsigned int flags_;  // kept, no effect on the served range
};

// Serves [start, start + size) through a new gate stored in *gate. 0; -1
// when no gate could be made (nothing is listed then); -4 null gate.
int create_memds(unsigned long start, unsigned int size, unsigned int flags, L4::Cap<L4::Ipc_gate> *gate);
// Stops serving the range behind *gate. 0 removed; -1 invalid gate; -2 not
// listed; -3 no range was ever created. The gate stays with the caller.
int destory_memds(L4::Cap<L4::Ipc_gate> *gate);
