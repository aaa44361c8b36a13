#include "log_relay.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "fd.h"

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

void relay(Fd in, Fd out, std::string const prefix) {
  std::string line;
  char buf[1024];
  auto flush = [&] {
    std::string text = prefix + line;
    if (text.back() != '\n') text += '\n';
    write_all(out.get(), text.data(), text.size());
    line.clear();
  };
  for (;;) {
    ssize_t n = read(in.get(), buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      line += buf[i];
      if (buf[i] == '\n' || line.size() >= kMaxLine) flush();
    }
  }
  if (!line.empty()) flush();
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
  std::thread(relay, Fd(p[0]), Fd(out), prefix).detach();
  return p[1];
}

}  // namespace l4host
