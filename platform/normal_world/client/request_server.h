// The client service's socket server: one thread waits for readiness on
// every connection at once and hands a connection to one of the
// kMaxCalls callers (each with its part of the pool) only once its whole
// request is there, so a peer that connects and sends nothing, or sends
// and does not read, holds no caller. An answer the peer does not take at
// once is sent by the waiting thread as the peer takes it. A connection
// must bring its request within kDeadlineSeconds of its accept, and take
// its answer within as long from its start; otherwise it is closed. The
// session an open made is closed again when its answer reaches nobody.
#pragma once

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace nw_client {

class Request_server {
 public:
  enum : int { kDeadlineSeconds = 10 };
  // Connections open at once at most; further ones are closed at once.
  enum : unsigned { kMaxConnections = 64 };

  // Serves the listening socket listener (this server's from now on).
  explicit Request_server(int listener) : listener_(listener) {}

  // Starts the callers and waits for readiness; returns only when the
  // wait cannot go on.
  void run();

 private:
  using Clock = std::chrono::steady_clock;
  struct Connection {
    int fd = -1;
    Clock::time_point since;  // accepted, or its answer started
    bool in_service = false;  // a caller has it
    std::string answer;       // what the peer has not taken yet
    uint32_t opened = 0;      // the session an open made, while not answered
  };
  // A connection with a request, or (id 0) a session to close.
  struct Work {
    uint64_t id;
    uint32_t close_session;
  };

  void accept_all();
  void ready(uint64_t id);
  void sweep(Clock::time_point now);
  bool watch(uint64_t id, int fd, uint32_t events, bool add = false);
  // With mu_ held: ends the connection; an open's session it still holds
  // goes to a caller to be closed.
  void drop(std::map<uint64_t, Connection>::iterator it);
  void caller(unsigned part);
  void serve(unsigned part, uint64_t id, std::string *buffer);
  void queue(Work w);

  int listener_;
  int epoll_ = -1;
  std::mutex mu_;
  std::condition_variable work_cv_;
  std::deque<Work> work_;
  std::map<uint64_t, Connection> connections_;
  uint64_t next_id_ = 0;
  bool full_told_ = false;
};

}  // namespace nw_client
