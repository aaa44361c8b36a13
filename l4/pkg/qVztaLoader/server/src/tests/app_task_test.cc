// The TA task object as the TA's parent: the exit signal over its real
// parent gate, the answers to other requests, and the bounded wait.
#include <gtest/gtest.h>
#include <l4/sys/ipc.h>

#include "app_task.h"

namespace {

using ZtaLoader::App_task;
using ZtaLoader::App_task_ref;

// A parent-protocol request of the given words; the reply label.
long parent_call(l4_cap_idx_t gate, long label, std::initializer_list<l4_umword_t> words) {
  unsigned n = 0;
  for (l4_umword_t w : words) l4_utcb_mr()->mr[n++] = w;
  l4_msgtag_t t = l4_ipc_call(gate, l4_utcb(), l4_msgtag(label, n, 0, 0), l4_timeout(L4_IPC_TIMEOUT_NEVER, l4_timeout_rel(1, 22)));
  return t.has_error() ? -2000 - long(l4_ipc_error(t, l4_utcb())) : t.label();
}

TEST(AppTask, ExitSignalEndsTheTaskOnceAndOtherRequestsChangeNothing) {
  App_task_ref task(new App_task(ZtaLoader::task_parent_registry()));
  l4_cap_idx_t gate = task->parent_gate();
  ASSERT_FALSE(l4_is_invalid_cap(gate));
  EXPECT_FALSE(l4_is_invalid_cap(task->control_gate()));

  struct {
    char const *what;
    long label;
    std::initializer_list<l4_umword_t> words;
    long want;
  } const cases[] = {
      {"another protocol", 0x4003, {0, 0, 1}, -L4_EBADPROTO},
      {"another operation", 0x4002, {1, 0, 1}, -L4_ENOSYS},
      {"a signal other than 0", 0x4002, {0, 5, 7}, 0},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parent_call(gate, c.label, c.words), c.want);
    EXPECT_EQ(task->state(), ZtaLoader::kTaCreated);
  }

  // The exit: no answer is sent, the objects go, the wait sees it at once.
  l4_utcb_mr()->mr[0] = 0;
  l4_utcb_mr()->mr[1] = 0;
  l4_utcb_mr()->mr[2] = 0x8000DEAD;
  ASSERT_FALSE(l4_ipc_send(gate, l4_utcb(), l4_msgtag(0x4002, 3, 0, 0), L4_IPC_NEVER).has_error());
  EXPECT_EQ(task->wait_for_exit(), 0);
  EXPECT_EQ(task->state(), ZtaLoader::kTaExited);
  EXPECT_EQ(task->exit_value(), 0x8000DEADu) << "all 32 bits";
  EXPECT_TRUE(l4_is_invalid_cap(task->control_gate()));
  EXPECT_TRUE(l4_is_invalid_cap(task->region_map()));
  EXPECT_EQ(task->wait_for_exit(), 0) << "a later wait sees the exit too";
  // The starter's own report of the end (the task was killed after it sent
  // its value) comes later and changes nothing.
  l4_utcb_mr()->mr[0] = 0;
  l4_utcb_mr()->mr[1] = 0;
  l4_utcb_mr()->mr[2] = 0x80000009;
  l4_ipc_send(gate, l4_utcb(), l4_msgtag(0x4002, 3, 0, 0), l4_timeout(L4_IPC_TIMEOUT_NEVER, l4_timeout_rel(1, 20)));
  EXPECT_EQ(parent_call(gate, 0x4002, {0, 5, 7}), 0) << "served after the second exit signal";
  EXPECT_EQ(task->exit_value(), 0x8000DEADu) << "the first exit value stands";
  task->release_task_objects();  // the stop sequence's late release does nothing more
}

TEST(AppTask, WaitForExitGivesUpAfterItsChecks) {
  App_task_ref task(new App_task(ZtaLoader::task_parent_registry()));
  EXPECT_EQ(task->wait_for_exit(), ZtaLoader::kExitWaitTimedOut);
  EXPECT_EQ(task->state(), ZtaLoader::kTaCreated);
}

}  // namespace
