// memory_client and memory_client_ns: map chunks of the simulated physical
// memory into the caller's armed window. A request checks the chunk and
// answers a token; the commit with that token answers the chunk as a
// memory flexpage. memory_client_ns maps only what the normal world owns.
#pragma once

#include <l4/cxx/ipc_server>
#include <l4/sys/types.h>

#include <cstddef>
#include <map>

namespace memsvc {

class Memory_service : public L4::Server_object {
 public:
  explicit Memory_service(bool normal_world_only) : ns_(normal_world_only) {}
  int dispatch(l4_umword_t label, L4::Ipc::Iostream &ios) override;

 private:
  struct Pending {
    l4_uint64_t pa;
    l4_uint32_t order;
    l4_uint32_t attr;
  };
  static constexpr std::size_t kMaxPending = 64;

  // w: the six request words.
  int request(l4_uint32_t const *w, L4::Ipc::Iostream &ios);
  int commit(l4_uint32_t const *w, L4::Ipc::Iostream &ios);
  // Drops this service's own view of the chunk it answered last; its
  // answer has left by the time the next request is served.
  void release_last();

  bool ns_;
  std::map<l4_uint32_t, Pending> pending_;
  l4_uint32_t next_token_ = 1;
  l4_addr_t last_addr_ = 0;
  l4_cap_idx_t last_ds_ = L4_INVALID_CAP;
};

}  // namespace memsvc
