// Who holds a TA through the loader's session layer, and the invokes it
// runs for them: the one place that decides whether a TA works for nobody.
//
// A TA is held by its clients' sessions (from just before a session enters
// the table until it has been taken out of it), by the opens on their way
// to it (from before the instance is handed out to the open until the
// open's session holds it, or the open failed) and by the TAs holding a
// bridge to it. An invoke is counted from while its session is found in
// the table (under the table's lock, so a close that takes the session out
// after sees it) until it is answered: while no session holds the TA,
// every invoke in flight is one of a session gone, and works for nobody.
// A close in flight is its client's own request, never work for nobody,
// and a TA running nothing for anybody is idle, not at work: a kept-alive
// TA with nothing in flight is kept.
//
// An open whose client went away (client_presence.h) holds the TA no
// more: it is work for nobody, as an invoke of a session gone is, whether
// the TA runs it or it waits its turn. Such a mark comes while the open
// waits, so the decision is made again at each look of a watch over a
// call the TA runs (decide_again()), not only when a holder goes.
//
// A TA that runs an invoke or an open for nobody while nothing holds it
// is stopped, so what its messages hold comes back. The decision, and every change it
// reads, is made under one lock; a TA once found so is stopping, and no
// open takes it after (the open starts a fresh instance).
#pragma once

#include <stdint.h>

#include <mutex>
#include <vector>

#include "client_presence.h"

namespace ZtaMgmt {

class Client_holds {
 public:
  // An open on its way to the TA for client (null: an open that holds
  // the TA until its end, a TA's bridge); false when the TA is stopping
  // (the open has to find or start another).
  bool open_begun(Client_presence const *client);
  // The open's end (client as given to open_begun); session: its session
  // holds the TA from now on (it is about to enter the table).
  // others_hold() tells whether a TA holds a bridge to it, asked under the
  // lock. True when the TA now works for nobody: it is stopping, and the
  // caller stops it.
  template <typename Others>
  bool open_done(Client_presence const *client, bool session, Others others_hold) {
    std::lock_guard<std::mutex> l(m_);
    for (auto i = opens_.begin(); i != opens_.end(); ++i) {
      if (*i != client) continue;
      opens_.erase(i);
      break;
    }
    if (session) ++sessions_;
    return decide(others_hold);
  }
  // A session taken out of the table. True as above.
  template <typename Others>
  bool session_gone(Others others_hold) {
    std::lock_guard<std::mutex> l(m_);
    --sessions_;
    return decide(others_hold);
  }
  // Something the decision reads changed outside this count: another
  // holder let go (a TA's bridge to it), or an open's client went (seen at
  // a look of a watch over a call the TA runs). True as above.
  template <typename Others>
  bool decide_again(Others others_hold) {
    std::lock_guard<std::mutex> l(m_);
    return decide(others_hold);
  }
  void invoke_begun();
  void invoke_done();
  bool stopping() const;

  // What holds the TA now (a diagnostic view; the decision never reads it).
  struct Counts {
    uint32_t sessions, opens, invokes;
  };
  Counts counts() const;

 private:
  template <typename Others>
  bool decide(Others others_hold) {
    uint32_t for_nobody = invokes_;
    for (Client_presence const *c : opens_) {
      if (!c || !c->gone()) return false;
      ++for_nobody;
    }
    if (sessions_ != 0 || for_nobody == 0 || others_hold()) return false;
    stopping_ = true;
    return true;
  }

  mutable std::mutex m_;
  uint32_t sessions_ = 0, invokes_ = 0;
  std::vector<Client_presence const *> opens_;  // each open's client; null for a bridge's
  bool stopping_ = false;
};

}  // namespace ZtaMgmt
