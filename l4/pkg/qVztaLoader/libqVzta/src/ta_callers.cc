/*
 * Ties each request to the task that sent it and to the UUID the loader gives for that task. A
 * successful answer is cached by task number beside a watch descriptor, so the loader is not asked
 * again while the task runs. Both methods poll that descriptor; owners that current() finds ended
 * wait in ended_ until take_ended() collects them.
 */
#include "ta_callers.h"

#include <l4/host/caller_task.h>
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include "zta_ctrl_ops.h"

namespace ZtaMgmt {
namespace {

// The zero timeout makes this a check that does not block; a poll that fails counts as still
// running.
bool ended(int watch) {
  pollfd p{watch, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

// Asks the loader which TA runs as task (with a bridge to this TA).
bool vouched_uuid(pid_t task, TEE_UUID *uuid) {
  l4_cap_idx_t manager = l4re_env_get_cap("ta_manager");
  if (!l4_is_valid_cap(manager)) return false;
  l4_utcb_t *u = l4_utcb();
  l4_utcb_mr_u(u)->mr[0] = TA_MANAGER_OP_CALLER_IDENTITY;
  l4_utcb_mr_u(u)->mr[1] = static_cast<uint32_t>(task);
  l4_msgtag_t t = l4_ipc_call(manager, u, l4_msgtag(0, 2, 0, 0), L4_IPC_NEVER);
  if (t.has_error() || t.label() != 0 || t.words() < 4) return false;
  uint32_t w[4];
  for (unsigned i = 0; i < 4; ++i) w[i] = static_cast<uint32_t>(l4_utcb_mr_u(u)->mr[i]);
  memcpy(uuid, w, sizeof(*uuid));
  return true;
}

}  // namespace

Ta_callers::~Ta_callers() {
  for (auto const &c : callers_) close(c.second.watch);
}

bool Ta_callers::current(Session_owner *owner, TEE_UUID *uuid) {
  pid_t task = L4Re::Host::caller_task_id();
  if (task < 0) return false;
  auto it = callers_.find(task);
  if (it != callers_.end() && ended(it->second.watch)) {
    // The number now names another task: the old one's sessions go.
    ended_.push_back(it->second.owner);
    close(it->second.watch);
    callers_.erase(it);
    it = callers_.end();
  }
  if (it == callers_.end()) {
    TEE_UUID vouched;
    if (!vouched_uuid(task, &vouched)) return false;
    int watch = L4Re::Host::caller_task_watch();
    if (watch < 0) return false;  // it has ended while asking
    // Owner numbers start at 1, above the loader's 0, and count up, so a new task under an old
    // number does not inherit the old one's sessions.
    it = callers_.emplace(task, Caller{watch, next_owner_++, vouched}).first;
  }
  *owner = it->second.owner;
  *uuid = it->second.uuid;
  return true;
}

std::vector<Session_owner> Ta_callers::take_ended() {
  std::vector<Session_owner> gone;
  gone.swap(ended_);
  for (auto it = callers_.begin(); it != callers_.end();) {
    if (!ended(it->second.watch)) {
      ++it;
      continue;
    }
    gone.push_back(it->second.owner);
    close(it->second.watch);
    it = callers_.erase(it);
  }
  return gone;
}

}  // namespace ZtaMgmt
