// What a task's main thread is blocked in, and on whom, as the kernel knows
// a thread's state and IPC partner. A service that judges a task by the
// time it spends itself asks here; nothing the task writes in its own
// memory or messages changes the answer. This layer only reports what the
// kernel shows; which of it is whose time is the judging service's rule.
//
// A call of this layer hands its server the far end of its thread's reply
// channel and waits for the answer blocked in a receive on its own end, so
// the host kernel shows the wait: the system call the thread is blocked in
// and the descriptor it waits on. The server holds the far end from taking
// the call until it answers it (a reply right, as the kernel's; it goes
// back to the caller with the answer; it is given up just before the
// answer is sent, so a server stopped after answering holds nothing of the
// caller's later calls) and names it, when it first takes a
// call on it, with a name of its own process: a call is shown as held while
// its server holds it, and by whom. A call still queued in the server's gate,
// or one its server let go unanswered, is held by nobody, and so is a send
// waiting for room in a full gate: whose wait that is is not shown.
#pragma once

#include <stdint.h>
#include <sys/types.h>

namespace L4Re {
namespace Host {

struct Call_partner {
  pid_t server;      // the task that holds the call's reply right
  uint64_t channel;  // the server's name for that call (caller_channel())
};

enum class Main_thread_wait {
  kNone,         // it runs or waits for a processor, or the task has ended
  kStopped,      // stopped (a signal, a tracer): it stands still by itself
  kSleep,        // a sleep for time to pass
  kOpenWait,     // a wait for whatever comes to the gates it serves
  kPrivateLock,  // a lock word in memory of its own that no other task maps
  kHeldCall,     // a call whose reply right its server holds now (p names them)
  kOther,        // anything else: a call held by nobody, a send waiting for
                 // room, any other wait; whose it is is not shown
};

// What the task's main thread is blocked in now; p is set for kHeldCall.
Main_thread_wait main_thread_wait(pid_t task, Call_partner *p);

// Whether the task's main thread is blocked now in a call whose reply
// right its server holds; p names them.
bool main_thread_call_partner(pid_t task, Call_partner *p);

// On a thread serving a call: the number this task gave the caller's reply
// channel (the channel of main_thread_call_partner(); the same for the
// calling thread's later calls through the gate); 0 when it serves none.
uint64_t caller_channel();

}  // namespace Host
}  // namespace L4Re
