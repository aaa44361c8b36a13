// The interrupt controller stand-in: interrupt objects bound to line
// numbers; a bound line is raised by simulated devices (and tests) with
// the raise operation, which triggers the object.
#pragma once

#include <l4/cxx/ipc_server>
#include <l4/sys/types.h>

#include <map>

namespace icusvc {

class Icu_server : public L4::Server_object {
 public:
  static constexpr unsigned kLines = 1024;

  // Arms the thread's receive window for the next bound object.
  bool arm();
  int dispatch(l4_umword_t label, L4::Ipc::Iostream &ios) override;

 private:
  int bind(unsigned line, L4::Ipc::Iostream &ios);
  int unbind(unsigned line);
  int raise(unsigned line);

  l4_cap_idx_t rcv_ = L4_INVALID_CAP;
  std::map<unsigned, l4_cap_idx_t> lines_;
};

}  // namespace icusvc
