// Which of the client service's callers takes which job: the requests of
// connections whose whole message is there and the closes of the sessions
// of clients that ended. One rule, kept apart from the threads that follow
// it, so each of its parts is tried on its own (caller_shares_test.cc).
//
// The callers are of three kinds (client_call.h has their parts):
// - kMaxCalls shared callers take requests and closes of every TA; the
//   calls and closes reaching one TA take at most kMaxPerTa of them at
//   once, and closes at most kMaxClosing, so one TA's hung calls, or the
//   ends of many clients, leave shared callers for the others.
// - kSpareCalls spare callers work only while every shared caller is held,
//   and only for a request of a TA with nothing in flight (as the gate's
//   spare workers take it), never a close: TAs that hang hold up only
//   their own requests, up to the spares.
// - kCloseCalls close callers take only closes of ended clients, the
//   oldest first, whatever their TA has in flight: a close is what stops a
//   TA that works for nobody once its last client went, so closes never
//   wait behind hung calls, however many hold the other callers.
// Whenever a caller takes a job while further jobs wait, the idle callers
// look again: the job may have taken the last shared caller, after which
// the spare callers work.
#pragma once

#include <stdint.h>

#include <deque>
#include <map>

#include "client_call.h"
#include "client_sessions.h"

namespace nw_client {

class Caller_shares {
 public:
  // Callers the calls and closes reaching one TA take at once at most.
  static constexpr unsigned kMaxPerTa = unsigned(kMaxCalls) / 2;
  static_assert(kMaxPerTa >= 1 && kMaxPerTa < unsigned(kMaxCalls), "one TA leaves callers for the others");
  // Shared callers that close the sessions of ended connections at once
  // at most.
  static constexpr unsigned kMaxClosing = unsigned(kMaxCalls) / 2;
  static_assert(kMaxClosing >= 1 && kMaxClosing < unsigned(kMaxCalls), "closes leave callers for requests");

  enum class Kind { kShared, kSpare, kClose };
  static Kind kind_of(unsigned part);

  // What a caller takes: a request (id not 0) or a close.
  struct Job {
    uint64_t id = 0;
    Open_session close{};
    bool counted = false;  // in its TA's count
    Ta_id ta{};
  };

  // A connection's whole request is there; reaches_ta: it goes to the TEE
  // for the TA ta (a request refused before the TEE reaches none).
  void add_request(uint64_t id, bool reaches_ta, Ta_id const &ta);
  // Takes connection id's request out of the queue: true when it was
  // there (no caller has it).
  bool withdraw_request(uint64_t id);
  void add_close(Open_session const &s);

  // The next job of the caller of part under the shares, taken: false
  // when none may go now. *others_look: further jobs wait, so the idle
  // callers look again.
  bool next(unsigned part, Job *job, bool *others_look);
  // The caller of part is done with job.
  void done(unsigned part, Job const &job);

 private:
  struct Pending {
    uint64_t id;
    bool reaches_ta;
    Ta_id ta;
  };
  bool has_room(Ta_id const &ta, unsigned bound) const;
  void count(Job *job);
  bool next_close(Job *job);
  bool next_request(unsigned bound, Job *job);

  std::deque<Pending> requests_;
  std::deque<Open_session> closes_;
  unsigned closing_ = 0;                 // closes on shared callers
  unsigned calling_ = 0;                 // shared callers with a job
  std::map<Ta_id, unsigned> in_flight_;  // callers each TA takes, of every kind
};

}  // namespace nw_client
