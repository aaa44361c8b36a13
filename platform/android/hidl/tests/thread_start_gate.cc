/*
 * Holds a program's thread-starting clones in the kernel until a thread of the test decides them.
 * The child installs a seccomp filter and sends the filter's listener over a socket pair. The
 * supervisor thread, started by the constructor, receives it and answers each notification
 * according to the open flag. The destructor's byte in the stop pipe is never read, so it stays
 * visible to both places where the supervisor polls.
 */
#include "thread_start_gate.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <stddef.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "hidl_test_support.h"

namespace qv_hidl_test {

namespace {

// Runs in the forked child before exec: only system calls. clone3 always
// starts a thread in the programs under test (glibc forks with clone).
// The flags word is read as its low half (little-endian).
bool InstallFilter(int channel) {
  // A jump count skips that many instructions after the jump. clone3 skips three and lands on the
  // notify return; a number that is not clone either skips three, to the allow return; a clone
  // without CLONE_THREAD skips one, past notify. An added instruction means recounting these.
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program = {static_cast<unsigned short>(sizeof(code) / sizeof(code[0])), code};
  // Without this the kernel refuses a filter from an unprivileged process.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  const int listener = static_cast<int>(syscall(
      __NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
  if (listener < 0) return false;
  // The descriptor travels as ancillary data beside one real byte, and that byte's count is what
  // both ends check.
  char byte = 0;
  iovec iov = {&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message = {};
  message.msg_iov = &iov;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(header), &listener, sizeof(int));
  return sendmsg(channel, &message, 0) == 1;
}

// The listener the child sent, or -1 when the stop pipe spoke first.
int ReceiveListener(int channel, int stop) {
  pollfd p[2] = {{channel, POLLIN, 0}, {stop, POLLIN, 0}};
  while (poll(p, 2, -1) < 0 && errno == EINTR) {
  }
  // A listener that has arrived wins even if the stop byte is there too; Supervise then sees the
  // stop in its own first poll.
  if ((p[0].revents & POLLIN) == 0) return -1;
  char byte;
  iovec iov = {&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message = {};
  message.msg_iov = &iov;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  if (recvmsg(channel, &message, MSG_CMSG_CLOEXEC) != 1) return -1;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
  int fd;
  memcpy(&fd, CMSG_DATA(header), sizeof(int));
  return fd;
}

}  // namespace

ThreadStartGate::ThreadStartGate() {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) == 0) {
    mOurEnd.reset(pair[0]);
    mChildEnd.reset(pair[1]);
  }
  int stop[2];
  if (pipe2(stop, O_CLOEXEC) == 0) {
    mStopRead.reset(stop[0]);
    mStopWrite.reset(stop[1]);
  }
  // Started last, because the thread uses the descriptors set above.
  mSupervisor = std::thread(&ThreadStartGate::Supervise, this);
}

ThreadStartGate::~ThreadStartGate() {
  (void)!write(mStopWrite.get(), "x", 1);
  // Joined before the members are destroyed, since the thread still polls their descriptors.
  mSupervisor.join();
}

pid_t ThreadStartGate::Start(std::vector<std::string> argv) {
  const int channel = mChildEnd.get();
  return StartReadyProgram(std::move(argv),
                           [channel] { return InstallFilter(channel); });
}

void ThreadStartGate::Supervise() {
  android::base::unique_fd listener(ReceiveListener(mOurEnd.get(), mStopRead.get()));
  if (listener < 0) return;
  for (;;) {
    pollfd p[2] = {{listener.get(), POLLIN, 0}, {mStopRead.get(), POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents != 0) return;
    if ((p[0].revents & POLLIN) == 0) return;  // every task of the program ended
    seccomp_notif request;
    memset(&request, 0, sizeof(request));  // the kernel wants it zeroed
    // This fails when the caller was killed after the poll; the next poll tells whether tasks
    // remain.
    if (ioctl(listener.get(), SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) continue;
    seccomp_notif_resp response;
    memset(&response, 0, sizeof(response));
    response.id = request.id;
    if (mOpen) {
      // The kernel accepts this flag only with error and val zero, which the memset provides.
      response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    } else {
      response.error = -EAGAIN;
      // Counted before the answer is sent, so a program that has seen its EAGAIN is already in
      // Failed().
      ++mFailed;
    }
    // Fails only when the clone's caller was killed meanwhile.
    ioctl(listener.get(), SECCOMP_IOCTL_NOTIF_SEND, &response);
  }
}

}  // namespace qv_hidl_test
