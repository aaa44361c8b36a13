// TZ_reetime as the gate serves it: the mode goes to the normal world, which
// answers its clock as seconds and microseconds; the reply carries the low
// words of both.
#pragma once

#include <l4/cxx/ipc_server>

#include "nw_state.h"

namespace nw {

class Reetime_service : public L4::Server_object {
 public:
  explicit Reetime_service(State *s) : s_(s) {}
  int dispatch(l4_umword_t label, L4::Ipc::Iostream &ios) override;

 private:
  State *s_;
};

}  // namespace nw
