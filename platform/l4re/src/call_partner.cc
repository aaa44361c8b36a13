#include <l4/host/call_partner.h>
#include <l4/host/process_record.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "channel_name.h"
#include "proc_text.h"
#include "fd.h"
#include "thread_ctx.h"

namespace l4host {
namespace {

char const *prefix(End_kind k) { return k == End_kind::Gate ? "l4re-gt." : "l4re-ch."; }

// The receives a call's answer is waited for in, by the numbers the host
// kernel shows. An emulated task (the armhf tree under qemu-arm) makes the
// host's own receive calls with its descriptors passed through, so the
// x86-64 host's numbers count too.
bool is_receive_call(long nr) {
  if (nr == SYS_recvmsg) return true;
#ifdef SYS_recvfrom
  if (nr == SYS_recvfrom) return true;
#endif
#if !defined(__x86_64__)
  if (nr == 45 || nr == 47) return true;  // x86-64 recvfrom, recvmsg
#endif
  return false;
}

// The waits for events a send waits for room in: the numbers of the
// calling architecture and, as for receives, the x86-64 host's.
bool is_event_wait(long nr) {
#ifdef SYS_epoll_wait
  if (nr == SYS_epoll_wait) return true;
#endif
  if (nr == SYS_epoll_pwait || nr == 441) return true;  // 441: epoll_pwait2 everywhere
#if !defined(__x86_64__)
  if (nr == 232 || nr == 281) return true;  // x86-64 epoll_wait, epoll_pwait
#endif
  return false;
}

// Whether the task's main thread sleeps in the kernel (not stopped, not
// running).
bool sleeping(pid_t task) {
  L4Re::Host::Process_record r{};
  return L4Re::Host::process_record(task, &r, task) && (r.state == 'S' || r.state == 'D');
}

enum class Blocked { Other, Receive, Event_wait };

// The system call the task's main thread is blocked in and its first
// argument, a descriptor. A thread stopped in its wait stands still by
// itself: it waits on nobody.
Blocked blocked_call(pid_t task, int *fd) {
  if (!sleeping(task)) return Blocked::Other;
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/task/%d/syscall", int(task), int(task));
  char text[256];
  if (!L4Re::Host::read_proc_text(path, text, sizeof text)) return Blocked::Other;
  // "running", or the number and the arguments in hex; a negative number
  // is a thread blocked outside any system call.
  char *end = nullptr;
  long nr = strtol(text, &end, 10);
  if (end == text || nr < 0) return Blocked::Other;
  unsigned long long arg = strtoull(end, nullptr, 16);
  if (arg >= 1u << 20) return Blocked::Other;
  *fd = int(arg);
  if (is_receive_call(nr)) return Blocked::Receive;
  if (is_event_wait(nr)) return Blocked::Event_wait;
  return Blocked::Other;
}

// The one target of the task's event set epfd when the set waits only for
// room to send on it (a send waiting in the layer's set of its own), as
// the kernel lists the set: the target's descriptor and inode. A set of
// more targets, or one waiting for anything to arrive, is no send.
bool sole_send_target(pid_t task, int epfd, int *tfd, unsigned long *ino) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/fdinfo/%d", int(task), epfd);
  FILE *f = fopen(path, "re");
  if (!f) return false;
  char line[256];
  int targets = 0;
  bool send_only = false;
  while (fgets(line, sizeof line, f)) {
    int t = -1;
    unsigned events = 0;
    unsigned long long data = 0;
    long long pos = 0;
    unsigned long i = 0;
    // "tfd: %8d events: %8x data: %16llx  pos:%lli ino:%lx sdev:%x"
    if (sscanf(line, "tfd: %d events: %x data: %llx pos:%lli ino:%lx", &t, &events, &data, &pos, &i) != 5)
      continue;
    ++targets;
    send_only = (events & EPOLLOUT) && !(events & (EPOLLIN | EPOLLPRI | EPOLLRDHUP));
    *tfd = t;
    *ino = i;
  }
  fclose(f);
  return targets == 1 && send_only;
}

// The inode of the socket bound to the abstract name, from the kernel's
// table of this network's local sockets; 0 when none is.
unsigned long bound_inode(char const *name, unsigned len) {
  FILE *f = fopen("/proc/net/unix", "re");
  if (!f) return 0;
  std::string want = "@" + std::string(name, len);
  char line[512];
  unsigned long found = 0;
  while (!found && fgets(line, sizeof line, f)) {
    // Num RefCount Protocol Flags Type St Inode Path
    char p[256];
    unsigned long ino = 0;
    if (sscanf(line, "%*s %*s %*s %*s %*s %*s %lu %255s", &ino, p) == 2 && want == p) found = ino;
  }
  fclose(f);
  return found;
}

// Whether the task holds the socket of this inode among its descriptors.
bool holds_socket(pid_t task, unsigned long ino) {
  char dir[48];
  snprintf(dir, sizeof dir, "/proc/%d/fd", int(task));
  char want[48];
  int wn = snprintf(want, sizeof want, "socket:[%lu]", ino);
  DIR *d = opendir(dir);
  if (!d) return false;
  bool found = false;
  while (dirent *e = found ? nullptr : readdir(d)) {
    char l[64];
    ssize_t n = readlinkat(dirfd(d), e->d_name, l, sizeof l);
    found = n == wn && memcmp(l, want, size_t(n)) == 0;
  }
  closedir(d);
  return found;
}

}  // namespace

void name_end(int fd, End_kind kind) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // A number no other task can guess, so none can take the name first.
  for (int tries = 0; tries < 4; ++tries) {
    uint64_t r = 0;
    if (getrandom(&r, sizeof r, 0) != sizeof r || r == 0) continue;
    int n = snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "%s%d.%016llx", prefix(kind), int(getpid()),
                     (unsigned long long)r);
    socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + unsigned(n));
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), len) == 0 || errno != EADDRINUSE) return;
  }
}

bool parse_end_name(char const *path, unsigned len, End_kind kind, Channel_name *n) {
  // Abstract: a leading zero byte, then the kind's prefix, "PID.NUMBER".
  char const *want = prefix(kind);
  unsigned const pl = unsigned(strlen(want));
  if (len < 1 + pl + 3 || path[0] != '\0' || memcmp(path + 1, want, pl) != 0) return false;
  std::string rest(path + 1 + pl, len - 1 - pl);
  char *end = nullptr;
  long pid = strtol(rest.c_str(), &end, 10);
  if (end == rest.c_str() || *end != '.' || pid <= 0) return false;
  char *e2 = nullptr;
  unsigned long long num = strtoull(end + 1, &e2, 16);
  if (*e2 != '\0' || num == 0 || size_t(e2 - end - 1) != 16) return false;
  n->server = pid_t(pid);
  n->number = num;
  return true;
}

}  // namespace l4host

namespace L4Re {
namespace Host {

bool main_thread_call_partner(pid_t task, Call_partner *p) {
  using namespace l4host;
  if (task <= 0) return false;
  int fd = -1;
  Blocked how = blocked_call(task, &fd);
  if (how == Blocked::Other) return false;
  int target = fd;
  unsigned long target_ino = 0;
  if (how == Blocked::Event_wait && !sole_send_target(task, fd, &target, &target_ino)) return false;
  Fd pidfd(int(syscall(SYS_pidfd_open, task, 0)));
  if (!pidfd.valid()) return false;
  Fd mine(int(syscall(SYS_pidfd_getfd, pidfd.get(), target, 0)));
  if (!mine.valid()) return false;
  if (how == Blocked::Event_wait) {
    // The descriptor is still the set's target, and the gate has no room:
    // its server has not taken what is queued there.
    struct stat st {};
    pollfd room{mine.get(), POLLOUT, 0};
    if (fstat(mine.get(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_ino != target_ino) return false;
    if (poll(&room, 1, 0) != 0) return false;
  }
  // The far end's name, as its holder gave it: a reply channel's server
  // names it when it takes it, a gate's when it binds it to a thread.
  sockaddr_un a{};
  socklen_t len = sizeof a;
  if (getpeername(mine.get(), reinterpret_cast<sockaddr *>(&a), &len) != 0) return false;
  unsigned plen = len > offsetof(sockaddr_un, sun_path) ? unsigned(len - offsetof(sockaddr_un, sun_path)) : 0;
  Channel_name n{};
  // A receive waits on a reply channel, a send for room in a gate.
  End_kind kind = how == Blocked::Receive ? End_kind::Channel : End_kind::Gate;
  if (!parse_end_name(a.sun_path, plen, kind, &n)) return false;
  // Anyone may bind a name of that form to a socket of its own: the name
  // counts only on a socket its named server holds.
  unsigned long ino = bound_inode(a.sun_path + 1, plen - 1);
  if (ino == 0 || !holds_socket(n.server, ino)) return false;
  p->server = n.server;
  p->channel = how == Blocked::Receive ? n.number : 0;
  return true;
}

uint64_t caller_channel() {
  l4host::Thread_ctx::Reply_to const &r = l4host::Thread_ctx::current().last_reply;
  if (!r) return 0;
  sockaddr_un a{};
  socklen_t len = sizeof a;
  if (getsockname(r.fd->get(), reinterpret_cast<sockaddr *>(&a), &len) != 0) return 0;
  unsigned plen = len > offsetof(sockaddr_un, sun_path) ? unsigned(len - offsetof(sockaddr_un, sun_path)) : 0;
  l4host::Channel_name n{};
  return l4host::parse_end_name(a.sun_path, plen, l4host::End_kind::Channel, &n) ? n.number : 0;
}

}  // namespace Host
}  // namespace L4Re
