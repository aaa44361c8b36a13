// Who calls a TA's client gate: the calling task as the platform names it
// (never a word the caller wrote), and its UUID as the loader vouches for
// it: the UUID of the verified image of a TA with a bridge to this one.
// Each task seen gets an owner number of its own for its sessions; a task
// that has ended is dropped, and a later task given the same number by the
// platform is a new caller.
#pragma once

#include <sys/types.h>

#include <map>
#include <vector>

#include "ta_session_table.h"
#include "tee_ta_api.h"

namespace ZtaMgmt {

class Ta_callers {
 public:
  Ta_callers() = default;
  ~Ta_callers();
  Ta_callers(Ta_callers const &) = delete;
  Ta_callers &operator=(Ta_callers const &) = delete;

  // The caller of the request this thread serves; false when the loader
  // vouches for no TA running as that task.
  bool current(Session_owner *owner, TEE_UUID *uuid);
  // The owners of callers that have ended since they were seen.
  std::vector<Session_owner> take_ended();

 private:
  struct Caller {
    int watch;  // readable once the task has ended
    Session_owner owner;
    TEE_UUID uuid;
  };
  std::map<pid_t, Caller> callers_;
  std::vector<Session_owner> ended_;
  Session_owner next_owner_ = kLoaderOwner + 1;
};

}  // namespace ZtaMgmt
