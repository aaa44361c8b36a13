// The dynamic-partition service sst_dyn_creat and the thread that serves
// it, together with the gates and pipes of every dynamic partition.
#pragma once

#include <l4/cxx/ipc_server>

#include "sst_dyn_partitions.h"
#include "sst_server_state.h"

namespace sst {

class SST_Create_Partition_Server : public L4::Server_object {
 public:
  explicit SST_Create_Partition_Server(Dyn_partitions &dyn) : dyn_(dyn) {}
  // 256 allocates, 257 drops; anything else -38.
  int dispatch(l4_umword_t label, L4::Ipc::Iostream &ios) override;

 private:
  Dyn_partitions &dyn_;
};

// Hands the binding refresh to the block layer and starts
// SST_Create_Partition_thread. false (logged) when the thread could not
// start; without the capability sst_dyn_creat the thread ends at once.
bool start_dynamic_partition_thread(Server_state &s);

}  // namespace sst
