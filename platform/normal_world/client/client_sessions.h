// The sessions one connection of the client service opened, as a driver
// keeps them per client file descriptor: only they may be invoked or
// closed through it, at most NW_CLIENT_MAX_SESSIONS at once, and those
// still open when the connection ends are closed on its behalf. Each is
// kept with the TA it was opened on, so a call on it counts against that
// TA's share of the service's callers.
#pragma once

#include <stdint.h>

#include <array>
#include <map>
#include <vector>

#include "nw_client_protocol.h"

namespace nw_client {

// A TA as an open names it: its UUID's octets in order.
using Ta_id = std::array<uint8_t, 16>;

struct Open_session {
  uint32_t session;
  Ta_id ta;
};

class Client_sessions {
 public:
  // Whether a checked request may go to the TEE; when not, *refusal is its
  // answer (origin NW_ORIGIN_API).
  bool admit(nw_client_request const &request, nw_client_answer *refusal) const;

  // The TA a request would reach: the one an open names, or the one the
  // session it names was opened on. False when it names none of this
  // connection's sessions (such a request is refused before the TEE).
  bool ta_of(nw_client_request const &request, Ta_id *ta) const;

  // Takes in what the TEE answered to an admitted request: a successful
  // open's session becomes this connection's; a close the TEE carried
  // out ends it here. A close with any other outcome leaves the session
  // to be closed again at the connection's end, since it may still be
  // open.
  void answered(nw_client_request const &request, nw_client_answer const &answer);

  bool empty() const { return open_.empty(); }

  // The sessions still open, which are no longer this connection's.
  std::vector<Open_session> take_all();

 private:
  std::map<uint32_t, Ta_id> open_;
};

}  // namespace nw_client
