// The TA's control object, bound to "tee_server": hands out the shared
// buffer and runs the session entry points with parameters taken from it.
#pragma once

#include <l4/cxx/ipc_server>

#include "zta_server.h"
#include "zta_shared_mem.h"
#include "zta_uuid_text.h"

class Zta_ctrl_obj : public L4::Server_object {
 public:
  // crash_mode: the object of the crash handler, which only accepts quit.
  Zta_ctrl_obj(Server *server, bool crash_mode) : server_(server), crash_mode_(crash_mode) {}
  ~Zta_ctrl_obj() override { shm_ = nullptr; }

  int dispatch(l4_umword_t obj, L4::Ipc::Iostream &ios) override;
  void drop_shm() { shm_ = nullptr; }

 private:
  int op_get_shm(L4::Ipc::Iostream &ios);
  int op_open_session(L4::Ipc::Iostream &ios);
  int op_invoke(L4::Ipc::Iostream &ios);
  int op_close_session(L4::Ipc::Iostream &ios);
  // Runs an entry point over the buffer's parameters and writes the outputs
  // and its result back. -22 when a memory reference leaves the data area.
  template <typename Call>
  int run_with_params(Call call);

  Server *server_;
  bool crash_mode_;
  ZtaMgmt::Shared_mem::Ref shm_;
};
