// Whether the client an open is made for is still there. The normal world
// marks the record of a call whose client went away while it was under way
// (optee_msg.h, client_gone); the loader reads the mark at each look of a
// watch over the TA (client_holds.h), so an open whose client is gone no
// longer keeps a TA that hangs for nobody. A TA's own open (a bridge) has
// no such client: it comes and goes with the TA that asks.
#pragma once

class Client_presence {
 public:
  // Called from a watch's thread, as often as it looks: cheap, and safe
  // while the open it belongs to is under way.
  virtual bool gone() const = 0;

 protected:
  ~Client_presence() = default;
};
