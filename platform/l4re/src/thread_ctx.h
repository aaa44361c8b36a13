// Per-thread state: the emulated register area, the wait set (the gates
// bound to the thread and the thread's own queue), the reply right of the
// call being served and the messages a closed wait put aside.
#pragma once

#include <l4/sys/utcb.h>
#include <pthread.h>
#include <sys/types.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "fd.h"
#include "kobject.h"
#include "reply_channel.h"
#include "wire_message.h"

namespace l4host {

class Thread_ctx {
 public:
  Thread_ctx();
  ~Thread_ctx();

  // The calling thread's context, made on first use.
  static Thread_ctx &current();
  static std::shared_ptr<Thread_ctx> current_shared();
  // The context of another thread of this task, made if it has none yet.
  static std::shared_ptr<Thread_ctx> of(pthread_t t);

  l4_utcb_t utcb{};
  uint64_t id() const { return id_; }
  int wait_fd() const { return epfd_.get(); }
  int rx_fd() const { return rx_.get(); }
  Endpoint const &self_endpoint() const { return self_; }

  // Adds the gate's server end to the wait set with the label; a gate already
  // bound here (the same socket) only changes its label.
  bool bind(Shared_fd const &server, l4_umword_t label);
  void unbind(Shared_fd const &server);

  // Looks up what an event of the wait set stands for: the socket and the
  // label its messages carry. False when the binding went away.
  bool binding(uint64_t key, Shared_fd *fd, l4_umword_t *label);
  void drop_binding(uint64_t key);

  // Where the answer to the message being served goes.
  struct Reply_to {
    Shared_fd fd;
    uint64_t nonce = 0;
    bool retire = false;     // the channel was named by another task
    bool hand_back = false;  // named now: its far end goes back with the answer
    explicit operator bool() const { return static_cast<bool>(fd); }
  };
  Reply_to last_reply;

  // The reply channels of the calls this thread makes.
  Reply_channels calls;

  // Messages a closed wait received from other senders.
  struct Pending {
    Message msg;
    l4_umword_t label;
  };
  std::deque<Pending> stash;

  l4_cap_idx_t cap = 0xFFFFF800UL;  // the thread's capability in this task

 private:
  struct Binding {
    Shared_fd fd;
    l4_umword_t label;
    dev_t dev;
    ino_t ino;
  };
  uint64_t id_;
  Fd epfd_;
  Fd rx_;
  Endpoint self_;
  std::mutex mu_;
  std::map<uint64_t, Binding> bindings_;
  uint64_t next_key_ = 1;
};

// Unbinds the gate from every thread of this task.
void unbind_everywhere(Shared_fd const &server);

std::shared_ptr<Thread_ctx> find_local_thread(uint64_t id);
// The host thread behind a thread of this task.
bool local_pthread(uint64_t id, pthread_t *out);

// The capability object of a thread of this task.
Kobject_ptr make_thread_object(std::shared_ptr<Thread_ctx> ctx);

// Sets up the calling (main) thread, fork handling included.
void init_threads();

}  // namespace l4host
