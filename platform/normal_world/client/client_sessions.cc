/*
 * Keeps the table from session number to TA that decides which requests a connection may send on.
 * admit and ta_of only read it, answered updates it from the TEE's reply, and take_all empties it.
 * An open takes its place only in answered, so the session limit holds only if each admitted open
 * is answered before the next is admitted.
 */
#include "client_sessions.h"

#include <string.h>

namespace nw_client {

bool Client_sessions::admit(nw_client_request const &r, nw_client_answer *refusal) const {
  uint32_t result = 0;
  if (r.cmd == NW_CLIENT_OPEN && open_.size() >= NW_CLIENT_MAX_SESSIONS)
    result = NW_RESULT_OUT_OF_MEMORY;
  else if (r.cmd != NW_CLIENT_OPEN && open_.count(r.session) == 0)
    result = NW_RESULT_BAD_PARAMETERS;
  if (result == 0) return true;
  *refusal = nw_client_answer{};
  refusal->status = NW_CLIENT_CARRIED_OUT;
  refusal->ret = result;
  refusal->origin = NW_ORIGIN_API;
  return false;
}

bool Client_sessions::ta_of(nw_client_request const &r, Ta_id *ta) const {
  if (r.cmd == NW_CLIENT_OPEN) {
    memcpy(ta->data(), r.uuid, ta->size());
    return true;
  }
  auto it = open_.find(r.session);
  if (it == open_.end()) return false;
  *ta = it->second;
  return true;
}

void Client_sessions::answered(nw_client_request const &r, nw_client_answer const &a) {
  bool done = a.status == NW_CLIENT_CARRIED_OUT && a.ret == 0;
  if (r.cmd == NW_CLIENT_OPEN && done && a.session != 0) {
    Ta_id ta;
    memcpy(ta.data(), r.uuid, ta.size());
    open_[a.session] = ta;
  }
  if (r.cmd == NW_CLIENT_CLOSE && done) open_.erase(r.session);
}

std::vector<Open_session> Client_sessions::take_all() {
  std::vector<Open_session> all;
  for (auto const &s : open_) all.push_back({s.first, s.second});
  // Clearing the table makes a second call return nothing, so no session is handed out twice.
  open_.clear();
  return all;
}

}  // namespace nw_client
