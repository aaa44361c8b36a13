// Tells the parent how the task ended: the parent protocol's signal 0 with
// the whole 32-bit exit value (the host keeps only 8 bits of an exit status).
#include <l4/re/env.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <unistd.h>

#include "cap_table.h"
#include "env_state.h"
#include "wire_message.h"

namespace l4host {

void send_parent_exit(int fd, unsigned rights, uint32_t value) {
  Message m;
  m.hdr.magic = kWireMagic;
  m.hdr.tag = uint32_t(l4_msgtag(kParentProto, 3, 0, 0).raw);
  m.hdr.rights = rights & (L4_CAP_FPAGE_W | L4_CAP_FPAGE_S);
  m.hdr.nwords = 3;
  m.words[0] = 0;  // signal
  m.words[1] = 0;  // signal 0: exit
  m.words[2] = value;
  send_message(fd, m, MSG_DONTWAIT);
}

namespace {

void signal_parent(int status, void *) {
  // Built without the thread's register area: its thread-locals may be gone.
  Cap_entry e = Cap_table::get().lookup(L4RE_PARENT_CAP);
  Endpoint const *ep = e.obj ? e.obj->endpoint() : nullptr;
  if (!ep || !ep->client) return;
  send_parent_exit(ep->client->get(), e.rights, uint32_t(status));
  // Tells the starter the value went out, so it does not report the end.
  int note = exit_note_fd();
  if (note >= 0) {
    char c = 1;
    ssize_t n = write(note, &c, 1);
    (void)n;
  }
}

__attribute__((constructor(102))) void register_exit_signal() { on_exit(signal_parent, nullptr); }

}  // namespace
}  // namespace l4host
