// The sessions a TA's control server opened, by the 32-bit handle its
// callers name them with. A handle stands for the entry point's context at
// its full width (a pointer in the 64-bit trees) and belongs to the party
// that opened it: only that party invokes or closes it, and a handle never
// reaches an entry point as a context it did not return.
#pragma once

#include <stdint.h>

#include <vector>

#include "handle_table.h"

namespace ZtaMgmt {

// Who opened a session: the loader, or the calling task as the platform
// names it.
using Session_owner = int64_t;
constexpr Session_owner kLoaderOwner = 0;

class Ta_session_table {
 public:
  ~Ta_session_table();
  // A fresh handle for ctx; 0 when none is left.
  uint32_t add(void *ctx, Session_owner owner);
  // The context of handle when owner opened it.
  bool find(uint32_t handle, Session_owner owner, void **ctx);
  // The same, removing the session.
  bool take(uint32_t handle, Session_owner owner, void **ctx);
  // Removes every session of owner and returns their contexts.
  std::vector<void *> take_all(Session_owner owner);

 private:
  struct Entry {
    void *ctx;
    Session_owner owner;
  };
  Handle_table<Entry> sessions_;
};

}  // namespace ZtaMgmt
