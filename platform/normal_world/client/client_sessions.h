// The sessions one connection of the client service opened, as a driver
// keeps them per client file descriptor: only they may be invoked or
// closed through it, at most NW_CLIENT_MAX_SESSIONS at once, and those
// still open when the connection ends are closed on its behalf.
#pragma once

#include <stdint.h>

#include <set>
#include <vector>

#include "nw_client_protocol.h"

namespace nw_client {

class Client_sessions {
 public:
  // Whether a checked request may go to the TEE; when not, *refusal is its
  // answer (origin NW_ORIGIN_API).
  bool admit(nw_client_request const &request, nw_client_answer *refusal) const;

  // Takes in what the TEE answered to an admitted request: a successful
  // open's session becomes this connection's; a close the TEE carried
  // out ends it here. A close with any other outcome leaves the session
  // to be closed again at the connection's end, since it may still be
  // open.
  void answered(nw_client_request const &request, nw_client_answer const &answer);

  bool empty() const { return open_.empty(); }

  // The sessions still open, which are no longer this connection's.
  std::vector<uint32_t> take_all();

 private:
  std::set<uint32_t> open_;
};

}  // namespace nw_client
