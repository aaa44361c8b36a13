#include "end_report.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "env_state.h"
#include "fd_watch.h"

namespace l4host {

int wait_status_of(int code, int status) {
  switch (code) {
    case CLD_EXITED:
      return (status & 0xFF) << 8;
    case CLD_DUMPED:
      return (status & 0x7F) | 0x80;
    default:
      return status & 0x7F;
  }
}

std::shared_ptr<End_report> End_report::make(Shared_fd parent, unsigned rights, int *note_w) {
  int p[2];
  if (!parent || pipe2(p, O_CLOEXEC) != 0) return nullptr;
  fcntl(p[0], F_SETFL, O_NONBLOCK);
  auto r = std::make_shared<End_report>();
  r->parent_ = std::move(parent);
  r->rights_ = rights;
  r->note_r_.reset(p[0]);
  *note_w = p[1];
  return r;
}

namespace {

// Every end this starter watches, on one thread.
Fd_watch &end_watch() {
  static auto *w = new Fd_watch;  // for the life of the program
  return *w;
}

}  // namespace

void End_report::watch(pid_t pid, int pidfd) {
  int fd = fcntl(pidfd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return;
  {
    std::lock_guard<std::mutex> g(mu_);
    watching_ = true;
  }
  end_watch().add(Fd(fd), [self = shared_from_this(), pid](int) {
    self->ended(pid);
    return false;
  });
}

// The task's descriptor turned readable: it has ended.
void End_report::ended(pid_t pid) {
  siginfo_t info{};
  int r;
  do {
    r = waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  char c;
  bool value_sent = read(note_r_.get(), &c, 1) == 1;
  if (r == 0 && !value_sent)
    send_parent_exit(parent_->get(), rights_, kEndWithoutValue | uint32_t(wait_status_of(info.si_code, info.si_status)));
  std::lock_guard<std::mutex> g(mu_);
  done_ = true;
  cv_.notify_all();
}

void End_report::wait_done() {
  std::unique_lock<std::mutex> g(mu_);
  if (!watching_) return;
  // The watcher only looks and sends without blocking once the process
  // has ended; the bound guards against a watcher that never ran.
  cv_.wait_for(g, std::chrono::seconds(5), [this] { return done_; });
}

}  // namespace l4host
