// TZ_vfs as the gate serves it: operation 1 hands out the file page the
// normal world announced (label 19 before that), operation 2 has the agent
// carry out the request in the page and answers word 0 when it is done.
#pragma once

#include <l4/cxx/ipc_server>

#include "file_agent.h"
#include "nw_state.h"

namespace nw {

class Vfs_service : public L4::Server_object {
 public:
  Vfs_service(State *s, File_agent *agent) : s_(s), agent_(agent) {}
  int dispatch(l4_umword_t label, L4::Ipc::Iostream &ios) override;

 private:
  int get_page(L4::Ipc::Iostream &ios);
  int call(L4::Ipc::Iostream &ios);

  State *s_;
  File_agent *agent_;
};

}  // namespace nw
