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

// The system calls a blocked thread is shown in, by the numbers the host
// kernel shows. An emulated task (the armhf tree under qemu-arm) makes the
// host's own calls for its waits, its descriptors and addresses passed
// through, so the x86-64 host's numbers count too.
enum class Call { Receive, Open_wait, Sleep, Lock, Other };

Call call_of(long nr) {
  switch (nr) {
    case SYS_recvmsg:
#ifdef SYS_recvfrom
    case SYS_recvfrom:
#endif
      return Call::Receive;
#ifdef SYS_epoll_wait
    case SYS_epoll_wait:
#endif
    case SYS_epoll_pwait:
      return Call::Open_wait;
#ifdef SYS_nanosleep
    case SYS_nanosleep:
#endif
#ifdef SYS_pause
    case SYS_pause:
#endif
#ifdef SYS_clock_nanosleep_time64
    case SYS_clock_nanosleep_time64:
#endif
    case SYS_clock_nanosleep:
    case SYS_rt_sigsuspend:
      return Call::Sleep;
#ifdef SYS_futex
    case SYS_futex:
#endif
#ifdef SYS_futex_time64
    case SYS_futex_time64:
#endif
      return Call::Lock;
  }
#if !defined(__x86_64__)
  switch (nr) {
    case 45:  // x86-64 recvfrom, recvmsg
    case 47:
      return Call::Receive;
    case 232:  // x86-64 epoll_wait, epoll_pwait
    case 281:
      return Call::Open_wait;
    case 34:  // x86-64 pause, nanosleep, rt_sigsuspend, clock_nanosleep
    case 35:
    case 130:
    case 230:
      return Call::Sleep;
    case 202:  // x86-64 futex
      return Call::Lock;
  }
#endif
  if (nr == 441) return Call::Open_wait;  // epoll_pwait2, the same number everywhere
  return Call::Other;
}

// The system call the task's main thread is blocked in, and its first
// argument (a descriptor or an address).
Call blocked_call(pid_t task, unsigned long long *arg) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/task/%d/syscall", int(task), int(task));
  char text[256];
  if (!L4Re::Host::read_proc_text(path, text, sizeof text)) return Call::Other;
  // "running", or the number and the arguments in hex; a negative number
  // is a thread blocked outside any system call.
  char *end = nullptr;
  long nr = strtol(text, &end, 10);
  if (end == text || nr < 0) return Call::Other;
  *arg = strtoull(end, nullptr, 16);
  return call_of(nr);
}

// Whether the task's event set epfd waits for whatever arrives at one or
// more targets, and for nothing else: an open receive on the gates the
// thread serves. A set that waits for room to send on any target is none.
bool waits_for_arrivals(pid_t task, int epfd) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/fdinfo/%d", int(task), epfd);
  FILE *f = fopen(path, "re");
  if (!f) return false;
  char line[256];
  int targets = 0;
  bool arrivals = true;
  while (fgets(line, sizeof line, f)) {
    int t = -1;
    unsigned events = 0;
    // "tfd: %8d events: %8x data: ..."
    if (sscanf(line, "tfd: %d events: %x", &t, &events) != 2) continue;
    ++targets;
    arrivals = arrivals && (events & EPOLLIN) && !(events & EPOLLOUT);
  }
  fclose(f);
  return targets > 0 && arrivals;
}

// Whether the address lies in a private mapping of the task: a lock word
// there is reached by the task's own threads alone.
bool private_address(pid_t task, unsigned long long addr) {
  char path[48];
  snprintf(path, sizeof path, "/proc/%d/maps", int(task));
  FILE *f = fopen(path, "re");
  if (!f) return false;
  char line[512];
  bool found = false, priv = false;
  while (!found && fgets(line, sizeof line, f)) {
    unsigned long long lo = 0, hi = 0;
    char perms[8] = {};
    if (sscanf(line, "%llx-%llx %7s", &lo, &hi, perms) != 3) continue;
    found = addr >= lo && addr < hi;
    priv = found && perms[3] == 'p';
  }
  fclose(f);
  return priv;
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

// Whether the task's descriptor (its number, as text) is close-on-exec.
bool closed_on_exec(pid_t task, char const *fd) {
  char path[48];
  snprintf(path, sizeof path, "/proc/%d/fdinfo/%.16s", int(task), fd);
  FILE *f = fopen(path, "re");
  if (!f) return false;
  char line[128];
  unsigned long flags = 0;
  bool found = false;
  while (!found && fgets(line, sizeof line, f)) found = sscanf(line, "flags: %lo", &flags) == 1;
  fclose(f);
  return found && (flags & O_CLOEXEC);
}

// Whether the task holds the socket of this inode as a reply right: by a
// descriptor a message brought (close-on-exec) that its answer did not
// give up yet (ipc_core.h, address_answer).
bool holds_right(pid_t task, unsigned long ino) {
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
    found = n == wn && memcmp(l, want, size_t(n)) == 0 && closed_on_exec(task, e->d_name);
  }
  closedir(d);
  return found;
}

}  // namespace

Named name_end(int fd, End_kind kind) {
  pid_t const self = pid_t(Thread_ctx::current().id() >> 32);
  sockaddr_un a{};
  socklen_t len = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0 && len > offsetof(sockaddr_un, sun_path)) {
    Channel_name n{};
    bool ours = parse_end_name(a.sun_path, unsigned(len - offsetof(sockaddr_un, sun_path)), kind, &n) && n.server == self;
    return ours ? Named::kBefore : Named::kByAnother;
  }
  a = sockaddr_un{};
  a.sun_family = AF_UNIX;
  // A number no other task can guess, so none can take the name first.
  for (int tries = 0; tries < 4; ++tries) {
    uint64_t r = 0;
    if (getrandom(&r, sizeof r, 0) != sizeof r || r == 0) continue;
    int n = snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "%s%d.%016llx", prefix(kind), int(self),
                     (unsigned long long)r);
    len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + unsigned(n));
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), len) == 0 || errno != EADDRINUSE) return Named::kNow;
  }
  return Named::kNow;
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

bool end_name(int fd, bool peer, End_kind kind, Channel_name *n) {
  sockaddr_un a{};
  socklen_t len = sizeof a;
  int r = peer ? getpeername(fd, reinterpret_cast<sockaddr *>(&a), &len)
               : getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  unsigned plen = len > offsetof(sockaddr_un, sun_path) ? unsigned(len - offsetof(sockaddr_un, sun_path)) : 0;
  return r == 0 && parse_end_name(a.sun_path, plen, kind, n);
}

bool gate_binder_gone(int client) {
  Channel_name n{};
  if (!end_name(client, true, End_kind::Gate, &n)) return false;
  // An ended task not yet reaped keeps its record, with state 'Z'.
  L4Re::Host::Process_record r{};
  return !L4Re::Host::process_record(n.server, &r) || r.state == 'Z' || r.state == 'X';
}

namespace {

// Whether the task's descriptor fd is a call's reply channel whose far end
// its server holds now; p names them.
bool held_call(pid_t task, int fd, L4Re::Host::Call_partner *p) {
  Fd pidfd(int(syscall(SYS_pidfd_open, task, 0)));
  if (!pidfd.valid()) return false;
  Fd mine(int(syscall(SYS_pidfd_getfd, pidfd.get(), fd, 0)));
  if (!mine.valid()) return false;
  // The far end's name, as its holder gave it when it took the call.
  sockaddr_un a{};
  socklen_t len = sizeof a;
  if (getpeername(mine.get(), reinterpret_cast<sockaddr *>(&a), &len) != 0) return false;
  unsigned plen = len > offsetof(sockaddr_un, sun_path) ? unsigned(len - offsetof(sockaddr_un, sun_path)) : 0;
  Channel_name n{};
  if (!parse_end_name(a.sun_path, plen, End_kind::Channel, &n)) return false;
  // Anyone may bind a name of that form to a socket of its own: the name
  // counts only on a socket its named server holds as a right.
  unsigned long ino = bound_inode(a.sun_path + 1, plen - 1);
  if (ino == 0 || !holds_right(n.server, ino)) return false;
  p->server = n.server;
  p->channel = n.number;
  return true;
}

}  // namespace
}  // namespace l4host

namespace L4Re {
namespace Host {

Main_thread_wait main_thread_wait(pid_t task, Call_partner *p) {
  using namespace l4host;
  Process_record r{};
  if (task <= 0 || !process_record(task, &r, task)) return Main_thread_wait::kNone;
  if (r.state == 'T' || r.state == 't') return Main_thread_wait::kStopped;
  if (r.state != 'S' && r.state != 'D') return Main_thread_wait::kNone;
  unsigned long long arg = 0;
  switch (blocked_call(task, &arg)) {
    case Call::Sleep:
      return Main_thread_wait::kSleep;
    case Call::Open_wait:
      return arg < 1u << 20 && waits_for_arrivals(task, int(arg)) ? Main_thread_wait::kOpenWait
                                                                  : Main_thread_wait::kOther;
    case Call::Lock:
      return private_address(task, arg) ? Main_thread_wait::kPrivateLock : Main_thread_wait::kOther;
    case Call::Receive:
      return arg < 1u << 20 && held_call(task, int(arg), p) ? Main_thread_wait::kHeldCall : Main_thread_wait::kOther;
    case Call::Other:
      break;
  }
  return Main_thread_wait::kOther;
}

bool main_thread_call_partner(pid_t task, Call_partner *p) {
  return main_thread_wait(task, p) == Main_thread_wait::kHeldCall;
}

uint64_t caller_channel() {
  l4host::Thread_ctx::Reply_to const &r = l4host::Thread_ctx::current().last_reply;
  l4host::Channel_name n{};
  return r && l4host::end_name(r.fd->get(), false, l4host::End_kind::Channel, &n) ? n.number : 0;
}

}  // namespace Host
}  // namespace L4Re
