// Which of the driver's busy client messages may go again. The gate answers
// a message busy when its TA already has its share of the workers in
// flight, or when every worker is taken. So a busy message is sent again
// once capacity it can use has come free: an answer for its own TA while
// that TA still has messages in flight, or any answer once its TA has none
// in flight. Answers for other TAs do not send it again while its own TA's
// calls are outstanding: the messages of a TA that hangs do not go again on
// every answer the other TAs get, and a message of a TA that is merely busy
// goes again as soon as one of its TA's calls returns, not after a
// back-off that grows while other clients take the capacity. The busy
// messages of one TA wait in line: each answer for the TA lets the first
// of them go, so they are served in turn and one freed place does not send
// every one of them again (to be answered busy once more).
//
// A TA is known as the gate knows it: by the UUID an open names, or by the
// session an invoke or a close names, tied to its TA's UUID when its open
// succeeded here; the sessions not tied count together as one TA. Not
// thread-safe: the caller holds its own lock.
#pragma once

#include <optee_msg_record.h>
#include <stdint.h>

#include <deque>
#include <map>
#include <set>

namespace nw {

class Ta_capacity {
 public:
  // Sessions tied to their TA at most (as the gate keeps them; it refuses
  // opens past them); a session not tied counts with the others not tied.
  enum : unsigned { kSessionsKept = 256 };

  struct Key {
    uint8_t kind = 0;  // 0 no TA, 1 a TA's UUID, 2 the sessions not tied to a TA
    uint8_t uuid[16] = {};
    bool operator<(Key const &o) const;
  };

  // One sending of a message: its TA and the answers counted before it.
  struct Ticket {
    Key key;
    uint32_t cmd = 0, session = 0;  // as sent
    uint64_t answers_before = 0;
    uint64_t waiter = 0;  // its place in line while it waits
  };

  // The message with header h (as its client wrote it) and, for an open
  // with a parameter, its first parameter's 32 bytes (else null) is sent.
  Ticket sent(optee_msg_record const &h, uint8_t const *first_param);

  // Its answer came: result is the record's header as the TEE left it.
  // A busy answer frees nothing; any other answer frees a place of its TA,
  // ties the session of a successful open to its TA, and unties the
  // session a close named.
  void answered(Ticket const &t, optee_msg_record const &result, bool busy);

  // No answer came (the message is no longer waited for).
  void dropped(Ticket const &t);

  // The busy-answered message of t waits: it joins its TA's line, unless
  // an answer for its TA came while it was on its way.
  void wait(Ticket &t);
  // Whether capacity it can use has come free: an answer for its TA let it
  // go, or its TA has nothing in flight and any answer came since it was
  // sent.
  bool capacity_freed(Ticket const &t) const;
  // It waits no longer (let go, or its back-off ran out): leaves the line.
  void stop_waiting(Ticket const &t);

 private:
  struct Ta {
    unsigned in_flight = 0;
    uint64_t last_answer = 0;  // the number of the TA's latest answer
    std::deque<uint64_t> line;  // its waiting messages, first come first
  };
  void leave(Ticket const &t);
  void forget_if_idle(std::map<Key, Ta>::iterator it);

  uint64_t answers_ = 0;  // answers (not busy) so far, of every TA
  uint64_t waiters_ = 0;  // places in line given so far
  std::map<Key, Ta> tas_;  // TAs with messages in flight or waiting
  std::set<uint64_t> let_go_;  // waiters an answer let go
  std::map<uint32_t, Key> sessions_;
};

}  // namespace nw
