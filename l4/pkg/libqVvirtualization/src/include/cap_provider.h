// The capability provider a hosting task gives a hosted sub-task in place
// of its memory allocator and factory: memory within a byte quota,
// namespaces and region maps from the host's factory, one prepared task
// dataspace, and named capabilities from the sub-task's table.
//
// The host builds and fills the object and registers it with a server loop;
// one provider is served by one thread (it has no lock of its own).
#pragma once

#include <l4/cxx/ipc_server>
#include <l4/sys/capability>
#include <sched_proxy.h>
#include <tvm_object.h>

#include <map>

class Cap_provider_server : public L4::Server_object {
 public:
  enum {
    Proto_mem_alloc = 0x4004,
    Proto_task_ds = 0x6000,
    Proto_named_cap = 0x6001,
  };

  int dispatch(l4_umword_t obj, L4::Ipc::Iostream &ios) override;
  int disp_factory(l4_umword_t obj, L4::Ipc::Iostream &ios);
  // 0 and the row's selector, or 1 and the invalid selector.
  int get_cap(char const *name, char unused, L4::Cap<L4::Ipc_gate> *cap);
  // The provider's own meta answers (interface count, index, support).
  int handle_meta_request(L4::Ipc::Iostream &ios);
  // A gate to a scheduler proxy, bound to the server thread. 0 or 1.
  int bind_schedule_server(Sched_proxy *proxy, L4::Cap<L4::Ipc_gate> *cap);

  // Set by the host.
  unsigned quota = 0;
  unsigned used = 0;
  cap_info const *table = nullptr;
  int table_count = 0;
  L4::Cap<L4::Kobject> upstream;  // the host's allocator and factory
  L4::Cap<L4::Kobject> task_ds;
  L4::Cap<L4::Thread> server_thread;
  unsigned default_ds_size = 0;

 private:
  int mem_alloc(L4::Ipc::Iostream &ios);
  int mem_free(L4::Ipc::Iostream &ios);
  int give_task_ds(L4::Ipc::Iostream &ios);
  int named_cap(L4::Ipc::Iostream &ios);
  int generic_meta(L4::Ipc::Iostream &ios);
  int factory_ds(L4::Ipc::Iostream &ios);
  int factory_forward(L4::Ipc::Iostream &ios, long proto, unsigned rights);
  // Allocates size bytes from upstream into a new slot and records it.
  long alloc_ds(unsigned long size, unsigned long flags, l4_cap_idx_t *ds);

  // Allocations by record identifier (two low bits clear).
  std::map<l4_uint32_t, l4_cap_idx_t> records_;
  l4_uint32_t next_record_ = 4;
};

extern "C" {
// The memory quota from a sub-task's table: the first quota row, else 16 MiB.
unsigned long find_mem_size(cap_info const *rows, int count);
// Starting a sub-task is not supported: -1.
int pdstartTask(cap_info const *rows, int count, unsigned long task);
}
