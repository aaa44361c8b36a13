// The rom name space: the files of its folders, each served on a query as a
// read-only dataspace holding a copy of the file (name-space protocol
// 0x4001, <l4/re/namespace.h>). A name is looked up in the folders in
// order: the boot image of the tests is the product's folder and a second
// folder of the modules only the tests boot.
#pragma once

#include <l4/cxx/ipc_server>
#include <l4/sys/types.h>

#include <utility>
#include <vector>

namespace romsvc {

class Rom_server : public L4::Server_object {
 public:
  // roots: the served folders in lookup order, open as directories (kept
  // by the caller).
  explicit Rom_server(std::vector<int> roots) : roots_(std::move(roots)) {}
  explicit Rom_server(int root) : roots_{root} {}
  int dispatch(l4_umword_t label, L4::Ipc::Iostream &ios) override;

 private:
  int query(L4::Ipc::Iostream &ios);

  std::vector<int> roots_;
  // The dataspace of the last answer: it must outlive the reply that maps
  // it, and is dropped at the next query.
  l4_cap_idx_t served_ = L4_INVALID_CAP;
};

}  // namespace romsvc
