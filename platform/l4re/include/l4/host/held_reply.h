// The answer of a call, kept by its server to be sent later: the server
// serves other calls meanwhile and its caller stays blocked in its call,
// as on the kernel while a server keeps a caller waiting. A stand-in
// service whose waits are served (the file lock's turn) holds them here
// instead of answering "busy" for its callers to poll.
#pragma once

#include <l4/sys/types.h>

#include <memory>

namespace L4Re {
namespace Host {

class Held_reply {
 public:
  Held_reply() = default;
  // Takes the answer of the call this thread serves (its dispatch then
  // returns -1000, sending nothing); empty when it serves none.
  static Held_reply take();
  // Sends the words as the answer (label 0); false when the caller is
  // gone or gave up. Sent at most once.
  bool send(l4_umword_t const *words, unsigned n);
  explicit operator bool() const { return static_cast<bool>(to_); }

 private:
  struct To;
  std::shared_ptr<To> to_;
};

}  // namespace Host
}  // namespace L4Re
