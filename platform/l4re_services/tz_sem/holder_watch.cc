/*
 * Keeps one owned descriptor per task and polls them all without blocking to find the tasks that
 * ended. A descriptor is closed when its task is replaced, forgotten or reported, or with the
 * object.
 */
#include "holder_watch.h"

#include <poll.h>
#include <unistd.h>

namespace tzsem {

Holder_watch::~Holder_watch() {
  for (auto const &f : fds_) close(f.second);
}

std::vector<pid_t> Holder_watch::tasks() const {
  std::vector<pid_t> t;
  for (auto const &f : fds_) t.push_back(f.first);
  return t;
}

void Holder_watch::watch(pid_t task, int fd) {
  forget(task);
  fds_[task] = fd;
}

void Holder_watch::forget(pid_t task) {
  auto it = fds_.find(task);
  if (it == fds_.end()) return;
  close(it->second);
  fds_.erase(it);
}

std::vector<pid_t> Holder_watch::take_ended() {
  std::vector<pollfd> p;
  // who[i] is the task behind p[i]; both are copies, so forget can erase from fds_ while they are
  // walked.
  std::vector<pid_t> who;
  for (auto const &f : fds_) {
    p.push_back(pollfd{f.second, POLLIN, 0});
    who.push_back(f.first);
  }
  std::vector<pid_t> ended;
  if (p.empty() || poll(p.data(), p.size(), 0) <= 0) return ended;
  for (size_t i = 0; i < p.size(); ++i) {
    if (!p[i].revents) continue;
    ended.push_back(who[i]);
    forget(who[i]);
  }
  return ended;
}

}  // namespace tzsem
