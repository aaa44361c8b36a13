// The interrupt controller stand-in: interrupt objects bound to line
// numbers; a bound line is raised by simulated devices (and tests) with
// the raise operation, which triggers the object. A line belongs to the
// task that bound it: only that task unbinds it, and it is unbound when
// that task ends.
#pragma once

#include <l4/cxx/ipc_server>
#include <l4/sys/types.h>
#include <sys/types.h>

#include <map>

namespace icusvc {

class Icu_server : public L4::Server_object {
 public:
  static constexpr unsigned kLines = 1024;

  // Arms the thread's receive window for the next bound object.
  bool arm();
  int dispatch(l4_umword_t label, L4::Ipc::Iostream &ios) override;

 private:
  struct Binding {
    l4_cap_idx_t object;
    pid_t task;  // the binder, as the platform names the caller
    int watch;   // readable once that task has ended
  };

  int bind(unsigned line, L4::Ipc::Iostream &ios);
  int unbind(unsigned line);
  int raise(unsigned line);
  // Lines whose binder has ended become free.
  void unbind_ended();
  void drop(std::map<unsigned, Binding>::iterator it);

  l4_cap_idx_t rcv_ = L4_INVALID_CAP;
  std::map<unsigned, Binding> lines_;
};

}  // namespace icusvc
