// Whom a task's main thread waits on, as the kernel knows a thread's IPC
// partner. A service that judges a task by the time it spends itself asks
// here which of its waits another task serves; nothing the task writes in
// its own memory or messages changes the answer.
//
// A call of this layer waits for its answer blocked in a receive on its
// reply channel, so the host kernel shows the wait: the system call the
// thread is blocked in and the descriptor it waits on. The far end of that
// channel is held by the server the call went to, which named it when it
// took the channel (a name of its own process); the answer names the task
// that holds the far end. The wait is seen from the moment the call is
// sent (queued in the server's gate, waiting there for a lock or for a
// server that stands still) until its answer. A send that finds the gate's
// queue full waits for room in an event set holding only the gate, so the
// kernel shows that wait too: the gate's server end is named by the task
// that bound it to a thread, and the wait counts while the gate has no
// room.
#pragma once

#include <stdint.h>
#include <sys/types.h>

namespace L4Re {
namespace Host {

struct Call_partner {
  pid_t server;      // the task that holds the far end of the channel or gate
  uint64_t channel;  // the server's name for the channel (caller_channel());
                     // 0 while the send still waits for room in the gate
};

// Whether the task's main thread is blocked now in a call's receive on a
// reply channel whose far end its server still holds, or in a send waiting
// for room in a full gate whose server end its server holds; p names them.
// False when it runs, waits on anything else, or the task has ended.
bool main_thread_call_partner(pid_t task, Call_partner *p);

// On a thread serving a call: the name this task gave the caller's reply
// channel (the channel of main_thread_call_partner()); 0 when it serves
// none.
uint64_t caller_channel();

}  // namespace Host
}  // namespace L4Re
