// The per-TA partitions of sst_dyn_creat: a file partition and an RPMB
// partition for each TA, the RPMB areas recorded in the binding table so a
// TA finds its blocks after a restart. The block layer's lock covers the
// binding data: it is held for a whole allocation with its transfers (and
// by request 38 over the refresh); the partition list is changed under the
// server's lock, taken inside it.
#pragma once

#include <l4/sys/types.h>
#include <stdint.h>

#include <optional>

#include "sst_binding.h"
#include "sst_server_state.h"

namespace sst {

enum : unsigned { UUID_SIZE = 16 };

class Dyn_partitions {
 public:
  explicit Dyn_partitions(Server_state &s) : s_(s) {}

  struct Reply {
    int label;
    l4_cap_idx_t file_gate = L4_INVALID_CAP;  // partition gates, owned by
    l4_cap_idx_t rpmb_gate = L4_INVALID_CAP;  // their connections
  };
  // Message 256: the TA's partitions for an RPMB size of size bytes. The
  // gates are bound to the calling thread.
  Reply alloc(uint8_t const uuid[UUID_SIZE], uint32_t size);
  // Message 257: drops the TA's partitions; a session open on them is
  // closed first.
  void free(uint8_t const uuid[UUID_SIZE]);
  // The binding refresh that request 38 runs.
  int refresh();

 private:
  int setup();
  int place(uint8_t const uuid[UUID_SIZE], uint32_t want, uint32_t size, uint32_t *start, uint32_t *area,
            Keystream *keystream);
  int grow(unsigned slot, uint32_t want);
  Connection *register_partition(uint8_t const uuid[UUID_SIZE], uint8_t kind, uint32_t start, uint32_t size,
                                 Keystream const &keystream);
  void drop(Connection *c);

  Server_state &s_;
  std::optional<Binding> binding_;
};

}  // namespace sst
