#include "log_relay.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "fd.h"
#include "fd_watch.h"

namespace l4host {
namespace {

// A line longer than this is written in pieces, each with the prefix.
constexpr size_t kMaxLine = 4096;

void write_all(int fd, char const *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= size_t(w);
  }
}

// One task's lines on their way: what came since the last whole line.
struct Relay {
  Fd out;
  std::string prefix;
  std::string line;

  void flush() {
    std::string text = prefix + line;
    if (text.back() != '\n') text += '\n';
    write_all(out.get(), text.data(), text.size());
    line.clear();
  }
  // in is readable: false once the task's end of the pipe is closed.
  bool take(int in) {
    char buf[1024];
    ssize_t n = read(in, buf, sizeof(buf));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) {
      if (!line.empty()) flush();
      return false;
    }
    for (ssize_t i = 0; i < n; ++i) {
      line += buf[i];
      if (buf[i] == '\n' || line.size() >= kMaxLine) flush();
    }
    return true;
  }
};

// Every task's log this starter relays, on one thread.
Fd_watch &log_watch() {
  static auto *w = new Fd_watch;  // for the life of the program
  return *w;
}

}  // namespace

int start_log_relay(std::string const &prefix) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  int out = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (out < 0) {
    close(p[0]);
    close(p[1]);
    return -1;
  }
  auto r = std::make_shared<Relay>();
  r->out.reset(out);
  r->prefix = prefix;
  log_watch().add(Fd(p[0]), [r](int in) { return r->take(in); });
  return p[1];
}

}  // namespace l4host
