/*
 * Keeps each session as a heap entry that pairs the entry point's context with its owner, and
 * gives out the table's handle in place of the context. Lookups and removals compare the owner
 * too, so another party's handle gets the same answer as an unknown one.
 */
#include "ta_session_table.h"

namespace ZtaMgmt {

// Frees the entries only; the contexts they point to are left alone.
Ta_session_table::~Ta_session_table() {
  sessions_.remove_if([](uint32_t, Entry *e) {
    delete e;
    return true;
  });
}

uint32_t Ta_session_table::add(void *ctx, Session_owner owner) {
  auto *e = new Entry{ctx, owner};
  uint32_t h = sessions_.add(e);
  if (h == 0) delete e;
  return h;
}

// *ctx is written only on a match and otherwise keeps its earlier value.
bool Ta_session_table::find(uint32_t handle, Session_owner owner, void **ctx) {
  bool mine = false;
  sessions_.with(handle, [&](Entry *e) {
    mine = e->owner == owner;
    if (mine) *ctx = e->ctx;
  });
  return mine;
}

bool Ta_session_table::take(uint32_t handle, Session_owner owner, void **ctx) {
  bool taken = false;
  sessions_.remove_if([&](uint32_t h, Entry *e) {
    if (h != handle || e->owner != owner) return false;
    *ctx = e->ctx;
    delete e;
    taken = true;
    return true;
  });
  return taken;
}

std::vector<void *> Ta_session_table::take_all(Session_owner owner) {
  std::vector<void *> gone;
  sessions_.remove_if([&](uint32_t, Entry *e) {
    if (e->owner != owner) return false;
    gone.push_back(e->ctx);
    delete e;
    return true;
  });
  return gone;
}

}  // namespace ZtaMgmt
