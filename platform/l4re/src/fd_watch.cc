/*
 * Adders queue entries under the mutex and write a byte to a pipe. One detached thread moves them
 * to its own list and polls it together with the pipe. Callbacks run without the mutex, so one may
 * call add.
 */
#include "fd_watch.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace l4host {

void Fd_watch::add(Fd fd, Ready ready) {
  std::lock_guard<std::mutex> g(mu_);
  if (!started_) {
    int p[2];
    if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return;
    wake_r_.reset(p[0]);
    wake_w_.reset(p[1]);
    started_ = true;
    std::thread([this] { run(); }).detach();
  }
  added_.push_back(Entry{std::move(fd), std::move(ready)});
  char c = 1;
  (void)!write(wake_w_.get(), &c, 1);  // a full pipe wakes the thread as well
}

void Fd_watch::run() {
  std::vector<Entry> entries;
  std::vector<pollfd> p;
  for (;;) {
    {
      std::lock_guard<std::mutex> g(mu_);
      for (Entry &e : added_) entries.push_back(std::move(e));
      added_.clear();
    }
    p.assign(1, pollfd{wake_r_.get(), POLLIN, 0});
    for (Entry const &e : entries) p.push_back(pollfd{e.fd.get(), POLLIN, 0});
    if (poll(p.data(), p.size(), -1) < 0) continue;  // EINTR
    if (p[0].revents) {
      char buf[64];
      // Reads until the pipe is empty; a byte left would end the next poll at once.
      while (read(wake_r_.get(), buf, sizeof buf) > 0) {
      }
    }
    // Entries added meanwhile sit behind those polled: indices still match.
    std::vector<Entry> kept;
    for (size_t i = 0; i < entries.size(); ++i) {
      // Entry 0 is p[1], after the pipe. One not kept is closed when the old list is destroyed.
      if (p[i + 1].revents == 0 || entries[i].ready(entries[i].fd.get())) kept.push_back(std::move(entries[i]));
    }
    entries.swap(kept);
  }
}

}  // namespace l4host
