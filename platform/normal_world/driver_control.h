// "nw_control" for runs with the real gate: the same requests as the
// stand-in's control gate, carried out through the driver (an announcement
// is the normal world's command 0x41 sub-command 8), and the driver's own:
// raw entries, headers, the parameter pool, client messages and channels.
#pragma once

#include <l4/cxx/ipc_server>

#include "client_messages.h"
#include "nq_driver.h"
#include "nw_state.h"

namespace nw {

class Driver_control : public L4::Server_object {
 public:
  Driver_control(State *s, Nq_driver *d, Client_messages *m) : s_(s), d_(d), m_(m) {}
  int dispatch(l4_umword_t label, L4::Ipc::Iostream &ios) override;

 private:
  // Posts e into queue 1 (and inline_too into queue 3, one interrupt for
  // both) and answers with its echo.
  int request(L4::Ipc::Iostream &ios, nq_entry const &e, nq_entry const *inline_too);
  int client_call(L4::Ipc::Iostream &ios);
  // A gate of its own to the driver, served by a thread of its own.
  int open_channel(L4::Ipc::Iostream &ios);

  State *s_;
  Nq_driver *d_;
  Client_messages *m_;
};

// Announces the agent's file page to the gate; false when the gate did not
// acknowledge it within the time-out.
bool announce_page(State *s, Nq_driver *d, uint32_t size, long timeout_ms);

}  // namespace nw
