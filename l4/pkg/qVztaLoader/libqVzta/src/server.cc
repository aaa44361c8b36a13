// The main thread's server loop.
#include "zta_server.h"

#include <l4/re/env>
#include <l4/sys/ipc.h>

Server::Server()
    : ios_(l4_utcb()), registry_(L4Re::Env::env()->main_thread(), L4Re::Env::env()->factory()) {}

void Server::loop(long reply) {
  l4_umword_t label = 0;
  while (!stop_) {
    l4_msgtag_t t = reply == L4::L4_ENOREPLY ? ios_.wait(&label)
                                              : ios_.reply_and_wait(&label, reply, L4_IPC_SEND_TIMEOUT_0);
    // Cleared before the error check, so after a failed send or receive the next pass only waits
    // and the old result is not sent to a later caller.
    reply = L4::L4_ENOREPLY;
    if (t.has_error()) continue;
    ios_.Ostream::reset();
    reply = L4::Basic_registry::dispatch(label, ios_);
  }
}
