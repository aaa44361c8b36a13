// The client service's socket server: one thread waits for readiness on
// every connection at once and hands a connection to one of the callers
// (each with its part of the pool) only once its whole request is there,
// so a peer that connects and sends nothing, or sends and does not read,
// holds no caller. Which caller takes which request or close is
// caller_shares.h: shared callers bounded per TA, spare callers for TAs
// with nothing in flight while every shared one is held, and close
// callers for the closes of ended clients alone, so those never wait
// behind hung calls. A connection carries requests one after another, one
// at a time: its next request is read only once its answer is taken. An
// answer the peer does not take at once is sent by the waiting thread as
// the peer takes it. A connection holding no session must bring each
// request within kDeadlineSeconds of its accept or of its last answer
// taken; one holding sessions may wait for its next request as long as
// its peer keeps it open, as a client's descriptor holds its sessions:
// such connections are bounded by the TEE's sessions, not by the
// kMaxWithoutSessions places the others share. When those places are all
// taken, a newcomer takes the place of the oldest silent connection of
// the party holding the most of them, if that party holds at least two
// more than the newcomer's would, so one party cannot keep every place by
// reopening what is dropped. A party is the tree of processes the
// connecting process belongs to (connector_process.h), not the process:
// one process cannot look like many by connecting through children, live
// or ended. Every connection must take an answer within kDeadlineSeconds
// of its start. Otherwise the connection
// is closed. The sessions a connection opened are its own
// (client_sessions.h); when it ends, those still open are closed. A
// connection ends when its peer hangs up, also while its request is under
// way: its sessions are closed at once, on other callers, and the record
// of its call under way is marked as its client's gone (its own call
// alone: the caller serving it is known here), so a TA that works for
// nobody once its last client went is stopped then, also one hung in the
// open (or the start) the call makes (its call in flight returns as the
// TA ends); a request not taken by a caller yet is dropped with it, and a
// session the call under way opens is closed once the call returns. A close the TEE did not carry out (the driver
// gave it up, or the TEE was busy) is sent again after kCloseRetrySeconds
// until it is, or until the TEE answers it otherwise (the session is
// gone).
#pragma once

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

#include "caller_shares.h"
#include "client_call.h"
#include "client_sessions.h"
#include "connector_process.h"
#include "process_tree.h"

namespace nw_client {

class Request_server {
 public:
  enum : int { kDeadlineSeconds = 10 };
  // Connections holding no session at once at most; further ones are
  // closed at once. Each must bring its request within the deadline.
  enum : unsigned { kMaxWithoutSessions = 64 };
  // Connections holding sessions at most: as many as the TEE keeps
  // sessions (the gate refuses opens past them), so clients idle with
  // their sessions open never take the places of the others.
  enum : unsigned { kMaxHoldingSessions = 256 };
  enum : int { kCloseRetrySeconds = 1 };

  // Serves the listening socket listener (this server's from now on).
  explicit Request_server(int listener) : listener_(listener), line_(own_line()) {}

  // Starts the callers and waits for readiness; returns only when the
  // wait cannot go on.
  void run();

 private:
  using Clock = std::chrono::steady_clock;
  struct Connection {
    int fd = -1;
    Connector_process maker;  // the connecting process's tree, as the kernel tells it
    Clock::time_point since;  // accepted, its last answer taken, or its answer started
    bool in_service = false;  // its request is queued, or a caller has it
    bool hung_up = false;     // its peer hung up while a caller has it
    int part = -1;            // the part whose caller serves its request, while one does
    std::string answer;       // what the peer has not taken yet
    Client_sessions sessions;
  };

  void accept_all();
  // With mu_ held: whether a new connection of the party peer (a
  // Connector_process holder) may be taken, making room for it when
  // another party holds an unfair share.
  bool take_place(pid_t peer);
  void ready(uint64_t id, uint32_t events);
  // With mu_ held: the peer of connection it (in service) hung up.
  void hung_up(std::map<uint64_t, Connection>::iterator it);
  void sweep(Clock::time_point now);
  bool watch(uint64_t id, int fd, uint32_t events, bool add = false);
  // With mu_ held: whether a new connection may be taken as things are.
  bool room_for_another() const;
  // With mu_ held: waits for the connection's next request.
  void await_request(std::map<uint64_t, Connection>::iterator it, uint64_t id);
  // With mu_ held: ends the connection; the sessions it still holds go to
  // the callers to be closed.
  void drop(std::map<uint64_t, Connection>::iterator it);
  void caller(unsigned part);
  // Closes an ended connection's session; one not carried out is kept to
  // be sent again.
  void close_session(unsigned part, Open_session const &s);
  void serve(unsigned part, uint64_t id, std::string *buffer);
  // Whether connection id (in service) may make the call; when not,
  // *refusal is its answer.
  bool admitted(uint64_t id, nw_client_request const &request, nw_client_answer *refusal);

  int listener_;
  std::set<pid_t> const line_;  // the processes this service descends from
  int epoll_ = -1;
  std::mutex mu_;
  std::condition_variable work_cv_;
  Caller_shares shares_;  // requests and closes waiting for a caller
  // Closes not carried out, each with when it is sent again.
  std::vector<std::pair<Clock::time_point, Open_session>> retries_;
  std::set<uint32_t> resending_;  // sessions whose close was not carried out yet
  // Per part: the client of the call under way there went away (set and
  // cleared under mu_, read by the call).
  std::atomic<bool> client_gone_[kParts] = {};
  std::map<uint64_t, Connection> connections_;
  uint64_t next_id_ = 0;
  bool full_told_ = false;
};

}  // namespace nw_client
