// The TA's control object: hands out the shared buffers and runs the
// session entry points with parameters taken from them. It serves two
// gates: the loader's "tee_server", and the client gate the loader hands to
// the TAs it bridges (zta_ctrl_ops.h says which operations each serves).
// Every caller has a buffer of its own, and a call is served from the
// buffer of the caller that sent it: no party maps a buffer another
// party's parameters pass through.
#pragma once

#include <l4/cxx/ipc_server>

#include <map>

#include "ta_callers.h"
#include "ta_session_table.h"
#include "zta_server.h"
#include "zta_shared_mem.h"
#include "zta_uuid_text.h"

namespace ZtaMgmt {
struct Call_chain;
}

class Zta_ctrl_obj : public L4::Server_object {
 public:
  // crash_mode: the object of the crash handler, which only accepts quit.
  Zta_ctrl_obj(Server *server, bool crash_mode) : server_(server), crash_mode_(crash_mode), client_(this) {}
  ~Zta_ctrl_obj() override { drop_shm(); }

  // The loader's gate.
  int dispatch(l4_umword_t obj, L4::Ipc::Iostream &ios) override;
  void drop_shm() {
    shm_ = nullptr;
    caller_shm_.clear();
  }

  // The object behind the client gate, and that gate once registered.
  L4::Server_object *client_object() { return &client_; }
  void set_client_gate(L4::Cap<void> gate) { client_gate_ = gate; }

 private:
  class Client_face : public L4::Server_object {
   public:
    explicit Client_face(Zta_ctrl_obj *ctrl) : ctrl_(ctrl) {}
    int dispatch(l4_umword_t, L4::Ipc::Iostream &ios) override { return ctrl_->serve_client(ios); }

   private:
    Zta_ctrl_obj *ctrl_;
  };

  int serve_client(L4::Ipc::Iostream &ios);
  int op_get_shm(L4::Ipc::Iostream &ios, bool with_client_gate);
  // A bridged TA's buffer: its own, made at its first request.
  int op_get_caller_shm(L4::Ipc::Iostream &ios, ZtaMgmt::Session_owner owner);
  // The buffer owner's calls are served from; null before it asked for one.
  ZtaMgmt::Shared_mem const *buffer_of(ZtaMgmt::Session_owner owner) const;
  int op_open_session(L4::Ipc::Iostream &ios, ZtaMgmt::Session_owner owner, TEE_UUID const *caller);
  int op_invoke(L4::Ipc::Iostream &ios, ZtaMgmt::Session_owner owner, TEE_Identity const *caller);
  int op_close_session(L4::Ipc::Iostream &ios, ZtaMgmt::Session_owner owner);
  // Sessions of callers that have ended are closed, their buffers dropped.
  void close_sessions_of_ended();
  // Runs an entry point over the buffer's parameters and writes the outputs
  // and its result back. -22 when a memory reference leaves the data area.
  template <typename Call>
  int run_with_params(ZtaMgmt::Shared_mem const &shm, ZtaMgmt::Call_chain const &chain, uint32_t ticket,
                      Call call);
  // The ticket that ends a request of the loader's (after its chain, or
  // after the session of a close); 0 for any other caller.
  static uint32_t loader_ticket(L4::Ipc::Iostream &ios, ZtaMgmt::Session_owner owner);

  Server *server_;
  bool crash_mode_;
  Client_face client_;
  L4::Cap<void> client_gate_;
  ZtaMgmt::Shared_mem::Ref shm_;  // the loader's
  std::map<ZtaMgmt::Session_owner, ZtaMgmt::Shared_mem::Ref> caller_shm_;
  ZtaMgmt::Ta_session_table sessions_;
  ZtaMgmt::Ta_callers callers_;
};
