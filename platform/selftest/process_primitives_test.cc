// Two processes share a memfd page, pass a descriptor with SCM_RIGHTS and wake
// each other through an eventfd, with a thread on the receiving side.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

struct ScopedFd {
  int fd = -1;
  explicit ScopedFd(int f = -1) : fd(f) {}
  ~ScopedFd() { if (fd >= 0) close(fd); }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
};

bool SendFd(int sock, int fd) {
  char byte = 'F';
  iovec iov{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
  return sendmsg(sock, &msg, 0) == 1;
}

int ReceiveFd(int sock) {
  char byte = 0;
  iovec iov{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  if (recvmsg(sock, &msg, 0) != 1) return -1;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  if (c == nullptr || c->cmsg_type != SCM_RIGHTS) return -1;
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(c), sizeof(int));
  return fd;
}

TEST(ProcessPrimitives, ForkedChildExitStatusArrives) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(42);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "child died with signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 42);
}

// The parent creates a memfd page and an eventfd; the child receives both
// over a seqpacket socket, writes into the page from a thread and signals the
// eventfd. The parent then reads what the child wrote.
TEST(ProcessPrimitives, MemfdPageAndEventfdCrossProcesses) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  ScopedFd parent_end(pair[0]), child_end(pair[1]);

  ScopedFd page(memfd_create("selftest", MFD_CLOEXEC));
  ASSERT_GE(page.fd, 0);
  const long page_size = sysconf(_SC_PAGESIZE);
  ASSERT_EQ(ftruncate(page.fd, page_size), 0);
  ScopedFd wake(eventfd(0, EFD_CLOEXEC));
  ASSERT_GE(wake.fd, 0);

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int mem = ReceiveFd(child_end.fd);
    int ev = ReceiveFd(child_end.fd);
    if (mem < 0 || ev < 0) _exit(2);
    void* p = mmap(nullptr, page_size, PROT_READ | PROT_WRITE, MAP_SHARED, mem, 0);
    if (p == MAP_FAILED) _exit(3);
    bool ok = false;
    std::thread writer([&] {
      std::strcpy(static_cast<char*>(p), "written by the child's thread");
      uint64_t one = 1;
      ok = write(ev, &one, sizeof(one)) == sizeof(one);
    });
    writer.join();
    _exit(ok ? 0 : 4);
  }

  ASSERT_TRUE(SendFd(parent_end.fd, page.fd));
  ASSERT_TRUE(SendFd(parent_end.fd, wake.fd));
  uint64_t count = 0;
  ASSERT_EQ(read(wake.fd, &count, sizeof(count)), static_cast<ssize_t>(sizeof(count)));
  EXPECT_EQ(count, 1u);

  void* p = mmap(nullptr, page_size, PROT_READ, MAP_SHARED, page.fd, 0);
  ASSERT_NE(p, MAP_FAILED);
  EXPECT_STREQ(static_cast<const char*>(p), "written by the child's thread");
  munmap(p, page_size);

  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "child died with signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Allocates and frees for ever, now and then handing over to a new thread
// and ending.
void churn() {
  for (;;) {
    free(malloc(1000 + size_t(rand() % 5000)));
    if (rand() % 100 == 0) {
      std::thread(churn).detach();
      return;
    }
  }
}

// Forks children that exec at once, for the given time, while threads of
// its own come and go; exits 1 when a child has not exec'd within 60 s.
[[noreturn]] void fork_among_threads(std::chrono::seconds forking, int threads) {
  for (int i = 0; i < threads; ++i) std::thread(churn).detach();
  auto const until = std::chrono::steady_clock::now() + forking;
  while (std::chrono::steady_clock::now() < until) {
    int status[2];
    if (pipe2(status, O_CLOEXEC) != 0) _exit(2);
    pid_t c = fork();
    if (c == 0) {
      execl("/bin/true", "true", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(status[1]);
    // The write end closes as the child execs.
    pollfd p{status[0], POLLIN, 0};
    bool exec_d = poll(&p, 1, 60000) == 1;
    close(status[0]);
    if (!exec_d) kill(c, SIGKILL);
    waitpid(c, nullptr, 0);
    if (!exec_d) _exit(1);
  }
  _exit(0);
}

// A program whose threads come and go while it forks, as the TEE's servers
// do when they start tasks: every child it forks gets to exec. Eight such
// programs at once (a child that never execs is likelier the busier the
// machine), each forking children for 10 s beside six threads that
// allocate and hand over to new ones; how many children that is depends
// on the machine, the outcome does not.
TEST(ProcessPrimitives, ChildrenForkedWhileThreadsComeAndGoAllExec) {
  std::vector<pid_t> programs;
  for (int i = 0; i < 8; ++i) {
    pid_t p = fork();
    if (p == 0) fork_among_threads(std::chrono::seconds(10), 6);
    ASSERT_GT(p, 0);
    programs.push_back(p);
  }
  int hung = 0;
  for (pid_t p : programs) {
    int st = 0;
    ASSERT_EQ(waitpid(p, &st, 0), p);
    ASSERT_TRUE(WIFEXITED(st)) << "status " << st;
    EXPECT_NE(WEXITSTATUS(st), 2) << "no pipe";
    hung += WEXITSTATUS(st) == 1;
  }
  EXPECT_EQ(hung, 0) << "programs with a forked child that never exec'd";
}

}  // namespace
