// The stand-in's control gate "nw_control" (nw_control_protocol.h): lets a
// test announce the page, script a time answer, read counters, or end the
// normal world in the middle of a request.
#pragma once

#include <l4/cxx/ipc_server>

#include "nw_state.h"

namespace nw {

// The control operations both normal worlds answer alike (time answers,
// counters, forced results, ending at a time request); -L4_ENOSYS for any
// other operation.
int agent_control_op(State *s, l4_uint32_t op, L4::Ipc::Iostream &ios);

class Control_service : public L4::Server_object {
 public:
  explicit Control_service(State *s) : s_(s) {}
  int dispatch(l4_umword_t label, L4::Ipc::Iostream &ios) override;

 private:
  State *s_;
};

}  // namespace nw
