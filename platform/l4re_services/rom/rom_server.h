// The rom name space: the files of one folder, each served on a query as a
// read-only dataspace holding a copy of the file (name-space protocol
// 0x4001, <l4/re/namespace.h>).
#pragma once

#include <l4/cxx/ipc_server>
#include <l4/sys/types.h>

namespace romsvc {

class Rom_server : public L4::Server_object {
 public:
  // root: the served folder, open as a directory (kept by the caller).
  explicit Rom_server(int root) : root_(root) {}
  int dispatch(l4_umword_t label, L4::Ipc::Iostream &ios) override;

 private:
  int query(L4::Ipc::Iostream &ios);

  int root_;
  // The dataspace of the last answer: it must outlive the reply that maps
  // it, and is dropped at the next query.
  l4_cap_idx_t served_ = L4_INVALID_CAP;
};

}  // namespace romsvc
