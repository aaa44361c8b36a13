// Which task sent the call this thread is serving, as the host knows it
// (the kernel's credentials of the caller's reply channel). A stand-in
// service that keeps something on a task's behalf (a semaphore unit it
// took) asks here so it can give that back when the task ends.
#pragma once

#include <sys/types.h>

namespace L4Re {
namespace Host {

// The process id of the task whose call this thread is serving, or -1 when
// the thread serves no call.
pid_t caller_task_id();

// A descriptor (close-on-exec) that turns readable once that task has
// ended; -1 when the thread serves no call or the task has already ended.
// The caller owns it.
int caller_task_watch();

}  // namespace Host
}  // namespace L4Re
