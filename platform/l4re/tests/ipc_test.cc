// Two processes over a real gate: the parent calls, a forked child serves
// with the server framework. Covers replies, labels, time-outs, dropped late
// replies, callers left without a reply, capability passing and messages
// queued before a server binds.
#include <gtest/gtest.h>
#include <l4/cxx/ipc_server>
#include <l4/host/call_partner.h>
#include <qv_testing/blocked_call.h>
#include <qv_testing/stopped_process.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/factory.h>
#include <l4/sys/ipc_gate.h>
#include <l4/sys/task.h>
#include <l4/util/util.h>
#include <pthread-l4.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

enum Op : l4_uint32_t {
  kPing = 1,     // word + 1
  kRights = 2,   // the rights bits of the label
  kZero = 3,     // reply without words
  kNoReply = 4,  // dispatch result -1000
  kLate = 5,     // replies once the client says so
  kExit = 6,
  kBeef = 7,     // result 0x5EADBEEF
  kStore = 8,    // keep the capability that came with the request
  kGive = 9,     // hand the kept capability out
  kThrow = 10,   // throws Runtime_error(-16)
  kEcho3 = 11,   // the first three request words, as read through the stream
};

constexpr l4_cap_idx_t kStoreSlot = 200UL << L4_CAP_SHIFT;

struct Pipe {
  int rd = -1, wr = -1;
  Pipe() {
    int p[2];
    if (pipe(p) == 0) {
      rd = p[0];
      wr = p[1];
    }
  }
  ~Pipe() {
    close(rd);
    close(wr);
  }
  void post() { EXPECT_EQ(write(wr, "x", 1), 1); }
  void take() {
    char c;
    EXPECT_EQ(read(rd, &c, 1), 1);
  }
};

class Test_server : public L4::Server_object {
 public:
  Test_server(Pipe *taken, Pipe *go) : taken_(taken), go_(go) {}

  int dispatch(l4_umword_t label, L4::Ipc::Iostream &ios) override {
    l4_uint32_t op = 0;
    ios >> op;
    switch (op) {
      case kPing: {
        l4_uint32_t v = 0;
        ios >> v;
        ios << l4_uint32_t(v + 1);
        return 0;
      }
      case kRights:
        ios << l4_uint32_t(label & 3);
        return 0;
      case kZero:
        return 0;
      case kNoReply:
        taken_->post();
        return L4::L4_ENOREPLY;
      case kLate:
        go_->take();
        ios << l4_uint32_t(99);
        return 0;
      case kExit:
        _exit(0);
      case kBeef:
        return 0x5EADBEEF;
      case kStore:
        return l4_error(l4_task_cap_valid(L4RE_THIS_TASK_CAP, kStoreSlot)) == 1 ? 0 : -L4_ENOENT;
      case kGive:
        ios << L4::Ipc::Snd_fpage(L4::Cap<void>(kStoreSlot), L4_CAP_FPAGE_RWS);
        return 0;
      case kThrow:
        throw L4::Runtime_error(-L4_EBUSY, "busy");
      case kEcho3: {
        l4_uint32_t a = 7, b = 7, c = 7;
        ios >> a >> b >> c;
        ios << a << b << c;
        return 0;
      }
      default:
        return -L4_ENOSYS;
    }
  }

 private:
  Pipe *taken_;
  Pipe *go_;
};

// Serves the gate on the calling thread until kExit.
[[noreturn]] void serve(l4_cap_idx_t gate, Pipe *taken, Pipe *go) {
  // Never freed: the serving thread or process never comes back.
  Test_server *obj = new Test_server(taken, go);
  l4_cap_idx_t self = pthread_getl4cap(pthread_self());
  if (l4_error(l4_ipc_gate_bind_thread(gate, self, reinterpret_cast<l4_umword_t>(obj))) != 0)
    _exit(3);
  l4_utcb_br()->br[0] = kStoreSlot | L4_RCV_ITEM_SINGLE_CAP | L4_ITEM_MAP;
  L4::Basic_registry registry;
  L4::Server<> server;
  server.loop(registry);
}

// A server task of the gate for calls that need no pipes (pings and the
// end); the child never comes back.
pid_t fork_server(l4_cap_idx_t gate) {
  pid_t pid = fork();
  if (pid == 0) {
    Pipe unused1, unused2;
    serve(gate, &unused1, &unused2);
  }
  return pid;
}

l4_cap_idx_t new_gate() {
  l4_cap_idx_t g = l4re_util_cap_alloc();
  EXPECT_FALSE(l4_is_invalid_cap(g));
  EXPECT_EQ(l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, g, L4_INVALID_CAP, 0)), 0);
  return g;
}

// Keeps only the rights given: the caller can no longer serve the gate.
void keep_rights(l4_cap_idx_t cap, unsigned keep) {
  l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(cap, 0, L4_CAP_FPAGE_RWSD & ~keep), L4_FP_ALL_SPACES);
}

l4_msgtag_t call(l4_cap_idx_t gate, std::initializer_list<l4_uint32_t> words,
                 l4_timeout_t to = L4_IPC_NEVER, long proto = 0) {
  l4_msg_regs_t *mr = l4_utcb_mr();
  unsigned i = 0;
  for (l4_uint32_t w : words) mr->mr[i++] = w;
  return l4_ipc_call(gate, l4_utcb(), l4_msgtag(proto, i, 0, 0), to);
}

l4_timeout_t rcv_ms(unsigned ms) {
  return l4_timeout(L4_IPC_TIMEOUT_NEVER, l4util_micros2l4to(ms * 1000));
}

class Ipc : public ::testing::Test {
 protected:
  void SetUp() override {
    gate_ = new_gate();
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) serve(gate_, &taken_, &go_);
    keep_rights(gate_, L4_CAP_FPAGE_RWS);
  }
  void TearDown() override {
    if (pid_ > 0) {
      l4_utcb_mr()->mr[0] = kExit;
      l4_ipc_send(gate_, l4_utcb(), l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
      int st = 0;
      waitpid(pid_, &st, 0);
    }
    l4re_util_cap_free_um(gate_);
  }

  l4_cap_idx_t gate_ = L4_INVALID_CAP;
  pid_t pid_ = -1;
  Pipe taken_, go_;
};

struct Exchange {
  char const *what;
  std::initializer_list<l4_uint32_t> request;
  long label;
  unsigned words;
  l4_uint32_t word0;
};

TEST_F(Ipc, RepliesCarryLabelAndWords) {
  Exchange const cases[] = {
      {"ping adds one", {kPing, 41}, 0, 1, 42},
      {"a 32-bit result keeps its low 16 bits, sign-extended", {kBeef}, -16657, 0, 0},
      {"a thrown Runtime_error answers with its code", {kThrow}, -L4_EBUSY, 0, 0},
      {"an unknown operation", {77}, -L4_ENOSYS, 0, 0},
      {"a full-rights capability shows W and S in the label", {kRights}, 0, 1, 3},
      {"missing request words read as 0", {kEcho3, 5}, 0, 3, 5},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    l4_msgtag_t t = call(gate_, c.request);
    ASSERT_FALSE(t.has_error()) << l4_ipc_error(t, l4_utcb());
    EXPECT_EQ(t.label(), c.label);
    EXPECT_EQ(t.words(), c.words);
    if (c.words) {
      EXPECT_EQ(l4_uint32_t(l4_utcb_mr()->mr[0]), c.word0);
    }
  }
  EXPECT_EQ(l4_msgtag_label(call(gate_, {kBeef})) & 0xFFFF, 0xBEEF);
  // Words 1 and 2 of kEcho3 above were not sent: the stream read 0.
  call(gate_, {kEcho3, 5});
  EXPECT_EQ(l4_utcb_mr()->mr[1], 0u);
  EXPECT_EQ(l4_utcb_mr()->mr[2], 0u);
}

TEST_F(Ipc, LabelCarriesTheCallersRights) {
  struct {
    unsigned keep;
    l4_uint32_t bits;
  } const cases[] = {{L4_CAP_FPAGE_RWS, 3}, {L4_CAP_FPAGE_RS, 2}, {L4_CAP_FPAGE_R, 0}};
  // Rights only ever shrink, so the table goes from more to fewer.
  for (auto const &c : cases) {
    SCOPED_TRACE(c.keep);
    keep_rights(gate_, c.keep);
    l4_msgtag_t t = call(gate_, {kRights});
    ASSERT_FALSE(t.has_error());
    EXPECT_EQ(l4_uint32_t(l4_utcb_mr()->mr[0]), c.bits);
  }
}

TEST_F(Ipc, ReplyWithoutWordsLeavesStaleRegisters) {
  l4_msg_regs_t *mr = l4_utcb_mr();
  for (unsigned i = 1; i < 6; ++i) mr->mr[i] = 0xA000 + i;
  l4_msgtag_t t = call(gate_, {kZero});
  ASSERT_FALSE(t.has_error());
  EXPECT_EQ(t.words(), 0u);
  for (unsigned i = 1; i < 6; ++i) EXPECT_EQ(mr->mr[i], 0xA000 + i) << i;
}

TEST_F(Ipc, ReceiveTimeoutAndLateReplyIsDropped) {
  l4_msgtag_t t = call(gate_, {kLate}, rcv_ms(20));
  ASSERT_TRUE(t.has_error());
  EXPECT_EQ(l4_ipc_error(t, l4_utcb()), unsigned(L4_IPC_RETIMEOUT));
  EXPECT_EQ(l4_error(t), -2003);
  // The server replies now, to nobody; it must go on serving, and the next
  // caller must get its own answer, not the stale one.
  go_.post();
  t = call(gate_, {kPing, 1});
  ASSERT_FALSE(t.has_error());
  EXPECT_EQ(l4_uint32_t(l4_utcb_mr()->mr[0]), 2u);
}

// Whether what the task's main thread is blocked in is seen within 20 s,
// looked at every 5 ms; *p: the partner of the look that saw it.
// Whether what() comes true within a minute, looked at every 5 ms.
template <typename What>
bool seen_within_a_minute(What what) {
  for (int i = 0; i < 12000; ++i) {
    if (what()) return true;
    usleep(5000);
  }
  return false;
}

bool seen_waiting(pid_t task, L4Re::Host::Main_thread_wait want, L4Re::Host::Call_partner *p) {
  for (int i = 0; i < 4000; ++i) {
    if (L4Re::Host::main_thread_wait(task, p) == want) return true;
    usleep(5000);
  }
  return false;
}

// A call the server lets go unanswered leaves its caller blocked, as on the
// kernel, until nobody can serve the gate any more: the caller (a task of
// its own) is still blocked once the server went on to serve others, and
// its call fails "not existent" only after the server ended.
TEST_F(Ipc, NoReplyBlocksTheCallerUntilTheServerEnds) {
  Pipe server_ended;
  pid_t caller = fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    l4_msgtag_t t = call(gate_, {kNoReply});
    // Returned before the test ended the server: the byte is not there yet.
    pollfd ended{server_ended.rd, POLLIN, 0};
    if (poll(&ended, 1, 0) != 1) _exit(1);
    _exit(l4_ipc_error(t, l4_utcb()) == L4_IPC_ENOT_EXISTENT ? 0 : 2);
  }
  taken_.take();  // the server has the request and answered -1000
  // It still serves others meanwhile, once it let the call go.
  ASSERT_FALSE(call(gate_, {kPing, 9}).has_error());
  EXPECT_EQ(l4_uint32_t(l4_utcb_mr()->mr[0]), 10u);
  // The caller waits on nothing anybody holds, and has not returned.
  L4Re::Host::Call_partner p{};
  EXPECT_TRUE(seen_waiting(caller, L4Re::Host::Main_thread_wait::kOther, &p)) << "the caller is no longer blocked";
  int st = 0;
  EXPECT_EQ(waitpid(caller, &st, WNOHANG), 0) << "the caller's call returned while its server still served";
  server_ended.post();
  l4_utcb_mr()->mr[0] = kExit;
  ASSERT_FALSE(l4_ipc_send(gate_, l4_utcb(), l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER).has_error());
  waitpid(pid_, &st, 0);
  pid_ = -1;
  ASSERT_EQ(waitpid(caller, &st, 0), caller);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << "1: the call returned before its server ended; 2: not as \"not existent\"";
  // With the server gone (and no one else able to serve), later calls fail.
  l4_msgtag_t t = call(gate_, {kPing, 1});
  ASSERT_TRUE(t.has_error());
  EXPECT_EQ(l4_ipc_error(t, l4_utcb()), unsigned(L4_IPC_ENOT_EXISTENT));
}

// A call is held by its server from its taking until its answer, and by
// nobody before or after: a caller whose call the server holds shows it,
// one queued behind it shows nobody, and once the server let a call go
// unanswered its caller, still blocked, shows nobody either.
TEST_F(Ipc, ACallIsHeldByItsServerOnlyFromItsTakingToItsAnswer) {
  using L4Re::Host::Main_thread_wait;
  auto caller = [this](std::initializer_list<l4_uint32_t> first, std::initializer_list<l4_uint32_t> then) {
    pid_t c = fork();
    if (c == 0) {
      call(gate_, first);
      if (then.size()) call(gate_, then);
      _exit(0);
    }
    return c;
  };
  pid_t held = caller({kLate}, {kNoReply});
  ASSERT_GT(held, 0);
  L4Re::Host::Call_partner p{};
  ASSERT_TRUE(seen_waiting(held, Main_thread_wait::kHeldCall, &p)) << "the taken call was never shown held";
  EXPECT_EQ(p.server, pid_);
  pid_t queued = caller({kPing, 1}, {});
  ASSERT_GT(queued, 0);
  EXPECT_TRUE(seen_waiting(queued, Main_thread_wait::kOther, &p)) << "a queued call is shown held";
  // The answer: the queued call is served, and the caller's next call is
  // taken and let go unanswered.
  go_.post();
  int st = -1;
  ASSERT_EQ(waitpid(queued, &st, 0), queued);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  taken_.take();
  EXPECT_TRUE(seen_waiting(held, Main_thread_wait::kOther, &p)) << "a call let go is still shown held";
  kill(held, SIGKILL);
  waitpid(held, nullptr, 0);
}

// A task that names the far end of its own channel as if the server had
// taken a call on it, and waits there, waits on nobody: the name counts
// only on a socket the named server holds.
TEST_F(Ipc, AReplyChannelNamedByItsWaiterIsHeldByNobody) {
  pid_t forger = fork();
  if (forger == 0) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) _exit(2);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    int n = snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "l4re-ch.%d.%016llx", int(pid_), 0x1234567890abcdefULL);
    if (bind(sv[1], reinterpret_cast<sockaddr *>(&a), socklen_t(offsetof(sockaddr_un, sun_path) + 1 + n)) != 0)
      _exit(3);
    char b;
    for (;;) recv(sv[0], &b, 1, 0);
  }
  ASSERT_GT(forger, 0);
  bool const blocked = seen_within_a_minute([&] { return qv_testing::blocked_in_receive(forger); });
  EXPECT_TRUE(blocked) << "the forger never waited";
  L4Re::Host::Call_partner p{};
  EXPECT_EQ(L4Re::Host::main_thread_wait(forger, &p), L4Re::Host::Main_thread_wait::kOther)
      << "a forged name is taken for the server's";
  kill(forger, SIGKILL);
  waitpid(forger, nullptr, 0);
}

// A message as a task lays it out on the wire, for a server that answers
// by hand: the 40-byte header, then the 32-bit words.
struct Raw_header {
  l4_uint32_t magic, tag, flags, rights;
  l4_uint64_t sender;
  l4_uint32_t nwords, nitems;
  l4_uint64_t nonce;
};
static_assert(sizeof(Raw_header) == 40, "wire header layout");
constexpr l4_uint32_t kRawMagic = 0x4C344D31;
constexpr l4_uint32_t kRawHasChannel = 1;

// The socket among this process's descriptors whose own name starts with
// the text; -1 when none does.
int socket_named(std::string const &start) {
  DIR *d = opendir("/proc/self/fd");
  int found = -1;
  while (dirent *e = d && found < 0 ? readdir(d) : nullptr) {
    int fd = atoi(e->d_name);
    sockaddr_un a{};
    socklen_t len = sizeof a;
    if (fd <= 2 || getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) continue;
    size_t n = len > offsetof(sockaddr_un, sun_path) + 1 ? len - offsetof(sockaddr_un, sun_path) - 1 : 0;
    if (a.sun_path[0] == '\0' && std::string(a.sun_path + 1, n).rfind(start, 0) == 0) found = fd;
  }
  if (d) closedir(d);
  return found;
}

// One call taken by hand from a gate's server end: its header and the
// reply channel's far end it came with.
struct Raw_call {
  Raw_header hdr{};
  int channel = -1;
};

bool take_raw(int gate, Raw_call *c) {
  alignas(8) char buf[512];
  iovec iov{buf, sizeof buf};
  alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(int))];
  msghdr m{};
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  m.msg_control = ctl;
  m.msg_controllen = sizeof ctl;
  ssize_t n = recvmsg(gate, &m, 0);
  cmsghdr *h = CMSG_FIRSTHDR(&m);
  if (n < ssize_t(sizeof(Raw_header)) || !h || h->cmsg_type != SCM_RIGHTS) return false;
  memcpy(&c->hdr, buf, sizeof c->hdr);
  memcpy(&c->channel, CMSG_DATA(h), sizeof(int));
  return true;
}

// Sends a one-word answer (label 0) numbered nonce on the channel, handing
// back the end given (-1: none).
bool answer_raw(int channel, l4_uint64_t nonce, l4_uint32_t word, int hand_back) {
  Raw_header hdr{kRawMagic, l4_uint32_t(l4_msgtag(0, 1, 0, 0).raw), hand_back >= 0 ? kRawHasChannel : 0, 0, 0, 1, 0,
                 nonce};
  char msg[sizeof hdr + sizeof word];
  memcpy(msg, &hdr, sizeof hdr);
  memcpy(msg + sizeof hdr, &word, sizeof word);
  iovec iov{msg, sizeof msg};
  alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(int))] = {};
  msghdr m{};
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  if (hand_back >= 0) {
    m.msg_control = ctl;
    m.msg_controllen = sizeof ctl;
    cmsghdr *h = CMSG_FIRSTHDR(&m);
    h->cmsg_level = SOL_SOCKET;
    h->cmsg_type = SCM_RIGHTS;
    h->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(h), &hand_back, sizeof(int));
  }
  return sendmsg(channel, &m, MSG_NOSIGNAL) == ssize_t(sizeof msg);
}

// Names a reply channel's far end as its server, when nobody has yet;
// whether it did now.
bool name_as_server(int channel) {
  sockaddr_un a{};
  socklen_t len = sizeof a;
  if (getsockname(channel, reinterpret_cast<sockaddr *>(&a), &len) != 0 || len > offsetof(sockaddr_un, sun_path))
    return false;
  a = sockaddr_un{};
  a.sun_family = AF_UNIX;
  static unsigned long long named = 0;
  int n = snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "l4re-ch.%d.%016llx", int(getpid()),
                   0x8000000000000000ULL | ++named);
  return bind(channel, reinterpret_cast<sockaddr *>(&a), socklen_t(offsetof(sockaddr_un, sun_path) + 1 + n)) == 0;
}

bool same_socket(int a, int b) {
  struct stat x{}, y{};
  return fstat(a, &x) == 0 && fstat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// Waits until a message is queued in the gate.
void await_queued(int gate) {
  pollfd p{gate, POLLIN, 0};
  while (poll(&p, 1, -1) != 1) {
  }
}

// A server that keeps what a caller's call handed it past its answer gets
// no say over the caller's later calls: an answer it sends again (as it
// was, or numbered one on) while a later call waits reaches no call, the
// channel it showed itself to keep is not used again, and a socket of its
// own handed back in place of the channel's end is never taken for it. The
// server takes and answers the calls by hand, as a task that does not go
// through this layer does; each of its answers says whether the call came
// with the end it kept or handed back (1) or with a new one (0).
TEST(IpcReplyChannel, AServerKeepingAnEndHasNoSayOverLaterCalls) {
  enum class Keeps { kTheEndAndAnswersAgain, ASocketOfItsOwn };
  struct {
    char const *what;
    Keeps keeps;
    l4_uint32_t second, third;  // the words the caller's later calls get
  } const cases[] = {
      // The caller cannot tell the end was kept until the server shows it.
      {"a kept end answering a later call while it is queued", Keeps::kTheEndAndAnswersAgain, 1, 0},
      {"a socket of the server's own handed back as the channel's end", Keeps::ASocketOfItsOwn, 0, 0},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    l4_cap_idx_t g = new_gate();
    pid_t server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
      if (l4_error(l4_ipc_gate_bind_thread(g, pthread_getl4cap(pthread_self()), 0x1000)) != 0) _exit(20);
      int gate = socket_named("l4re-gt." + std::to_string(getpid()) + ".");
      Raw_call first;
      if (gate < 0 || !take_raw(gate, &first)) _exit(21);
      int kept = dup(first.channel);
      int own[2] = {-1, -1};
      // Named as a server of this layer names it, and handed back.
      if (!name_as_server(first.channel)) _exit(22);
      if (c.keeps == Keeps::ASocketOfItsOwn) {
        // Named as the channel's end is, so only what it is tells them apart.
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, own) != 0 || !name_as_server(own[1])) _exit(22);
        if (!answer_raw(first.channel, first.hdr.nonce, 1, own[1])) _exit(23);
      } else if (!answer_raw(first.channel, first.hdr.nonce, 1, first.channel)) {
        _exit(23);
      }
      close(first.channel);
      int shown = c.keeps == Keeps::ASocketOfItsOwn ? own[1] : kept;
      for (int call = 2; call <= 3; ++call) {
        await_queued(gate);
        // The answer of the first call again, and numbered as a counter
        // would number the next, before the queued call is taken.
        if (call == 2 && c.keeps == Keeps::kTheEndAndAnswersAgain &&
            (!answer_raw(kept, first.hdr.nonce, 666, -1) || !answer_raw(kept, first.hdr.nonce + 1, 667, -1)))
          _exit(24);
        Raw_call next;
        if (!take_raw(gate, &next)) _exit(25);
        l4_uint32_t came_with_shown = same_socket(next.channel, shown) ? 1 : 0;
        // An answer on a socket of its own would reach the server itself.
        int to = came_with_shown && c.keeps == Keeps::ASocketOfItsOwn ? kept : next.channel;
        if (!answer_raw(to, next.hdr.nonce, came_with_shown, name_as_server(next.channel) ? next.channel : -1))
          _exit(26);
        close(next.channel);
      }
      _exit(0);
    }
    keep_rights(g, L4_CAP_FPAGE_RWS);
    l4_msgtag_t t = call(g, {kPing, 1});
    ASSERT_FALSE(t.has_error()) << l4_ipc_error(t, l4_utcb());
    EXPECT_EQ(l4_uint32_t(l4_utcb_mr()->mr[0]), 1u);
    t = call(g, {kPing, 2});
    ASSERT_FALSE(t.has_error()) << l4_ipc_error(t, l4_utcb());
    EXPECT_EQ(l4_uint32_t(l4_utcb_mr()->mr[0]), c.second)
        << "666/667: an answer to no call was taken; 1 where 0 is due: the call went out with the server's socket";
    t = call(g, {kPing, 3});
    ASSERT_FALSE(t.has_error()) << l4_ipc_error(t, l4_utcb());
    EXPECT_EQ(l4_uint32_t(l4_utcb_mr()->mr[0]), c.third) << "1: the channel the server kept, or its own socket, "
                                                             "was used again";
    int st = -1;
    ASSERT_EQ(waitpid(server, &st, 0), server);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    l4re_util_cap_free_um(g);
  }
}

// Whether the thread of the task sleeps in a wait for events: a server's
// open wait for its next message.
bool thread_waits_for_events(pid_t task, pid_t tid) {
  std::ifstream in("/proc/" + std::to_string(task) + "/task/" + std::to_string(tid) + "/syscall");
  long nr = -1;
  if (qv_testing::thread_state(task, std::to_string(tid)) != 'S' || !(in >> nr)) return false;
  return nr == 232 || nr == 281 || nr == 441;  // epoll_wait, epoll_pwait, epoll_pwait2
}

// A task calling a gate one of its own threads serves: once that thread
// let the call go (it waits for its next message), the caller, still
// blocked, is never shown waiting on a call its task holds, whether the
// call was the first through the gate or came after an answered one. The
// caller must hold no end of a channel its own task named.
TEST(IpcReplyChannel, ACallItsOwnTaskLetGoIsHeldByNobody) {
  struct {
    char const *what;
    bool answered_first;
  } const cases[] = {{"the first call through the gate", false}, {"a call after an answered one", true}};
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    l4_cap_idx_t g = new_gate();
    Pipe taken, go, server_tid;
    pid_t task = fork();
    ASSERT_GE(task, 0);
    if (task == 0) {
      std::thread([&] {
        pid_t tid = gettid();
        if (write(server_tid.wr, &tid, sizeof tid) != sizeof tid) _exit(12);
        serve(g, &taken, &go);
      }).detach();
      if (c.answered_first && (call(g, {kPing, 1}).has_error() || l4_utcb_mr()->mr[0] != 2)) _exit(10);
      call(g, {kNoReply});
      _exit(11);
    }
    pid_t tid = 0;
    ASSERT_EQ(read(server_tid.rd, &tid, sizeof tid), ssize_t(sizeof tid));
    taken.take();
    bool const next_wait = seen_within_a_minute([&] { return thread_waits_for_events(task, tid); });
    ASSERT_TRUE(next_wait) << "the server never went on to its next wait";
    for (int look = 0; look < 40; ++look) {
      L4Re::Host::Call_partner p{};
      ASSERT_NE(L4Re::Host::main_thread_wait(task, &p), L4Re::Host::Main_thread_wait::kHeldCall)
          << "a call its own task let go is shown held by " << p.server << " at look " << look;
      usleep(5000);
    }
    kill(task, SIGKILL);
    waitpid(task, nullptr, 0);
    l4re_util_cap_free_um(g);
  }
}

// Calls kEcho3 rounds times with words no other caller sends; 0 when each
// answer was its own call's, else the round that got another or none, plus
// one.
int echo_rounds(l4_cap_idx_t g, l4_uint32_t who, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    l4_uint32_t const a = who, b = l4_uint32_t(i), c = ~(who * 7919u + l4_uint32_t(i));
    l4_msgtag_t t = call(g, {kEcho3, a, b, c}, rcv_ms(20000));
    l4_msg_regs_t const *mr = l4_utcb_mr();
    if (t.has_error() || t.words() != 3 || mr->mr[0] != a || mr->mr[1] != b || mr->mr[2] != c) return i + 1;
  }
  return 0;
}

// Threads of one task and a child it forks after calling a gate call that
// gate at once: each call gets its own answer, though the forking thread
// had a reply channel to the gate when the child was made.
TEST(IpcReplyChannel, ThreadsAndAChildOfOneCallerCallingAtOnceEachGetTheirOwnAnswers) {
  constexpr int kThreads = 16, kRounds = 100;
  l4_cap_idx_t g = new_gate();
  pid_t server = fork_server(g);
  ASSERT_GE(server, 0);
  keep_rights(g, L4_CAP_FPAGE_RWS);
  ASSERT_EQ(echo_rounds(g, 1, 1), 0);
  Pipe go;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    go.take();
    _exit(echo_rounds(g, 2, kRounds) == 0 ? 0 : 1);
  }
  std::vector<int> failed(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] { failed[size_t(t)] = echo_rounds(g, l4_uint32_t(100 + t), kRounds); });
  go.post();
  int const mine = echo_rounds(g, 1, kRounds);
  for (auto &t : threads) t.join();
  int st = 0;
  ASSERT_EQ(waitpid(child, &st, 0), child);
  EXPECT_EQ(mine, 0) << "the forking thread got another's answer, or none";
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failed[size_t(t)], 0) << "thread " << t;
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the child got another's answer, or none";
  l4_utcb_mr()->mr[0] = kExit;
  l4_ipc_send(g, l4_utcb(), l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
  waitpid(server, nullptr, 0);
  l4re_util_cap_free_um(g);
}

#if defined(__x86_64__)
// Lets the traced task run to its first system call after it sent
// something (the answer to the one call it takes); false when it ended or
// made none within the bound.
bool stop_after_first_send(pid_t task) {
  bool sent = false;
  uint64_t nr = 0;
  int pass = 0;  // a signal the stop caught, handed on
  for (int stops = 0; stops < 100000; ++stops) {
    if (ptrace(PTRACE_SYSCALL, task, nullptr, reinterpret_cast<void *>(intptr_t(pass))) != 0) return false;
    int st = 0;
    if (waitpid(task, &st, 0) != task || !WIFSTOPPED(st)) return false;
    pass = 0;
    if (WSTOPSIG(st) != (SIGTRAP | 0x80)) {
      if (st >> 16 == 0 && WSTOPSIG(st) != SIGTRAP) pass = WSTOPSIG(st);
      continue;
    }
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, task, reinterpret_cast<void *>(sizeof info), &info) <= 0) return false;
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      if (sent) return true;
      nr = info.entry.nr;
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
      sent = nr == SYS_sendmsg && !info.exit.is_error && info.exit.rval > 0;
    }
  }
  return false;
}
#endif

// A server stopped, as a debugger stops it, just after it sent its answer
// and before it closed the reply channel's end, holds none of the caller's
// later calls: the caller's next call through the gate, queued while the
// server stays stopped, is held by nobody. The stop is made by tracing the
// server's system calls, by the host's numbers: the case runs where the
// build's numbers are the host's.
TEST(IpcReplyChannel, AServerStoppedJustAfterItsAnswerHoldsNoLaterCall) {
#if defined(__x86_64__)
  l4_cap_idx_t g = new_gate();
  pid_t server = fork_server(g);
  ASSERT_GE(server, 0);
  keep_rights(g, L4_CAP_FPAGE_RWS);
  bool const waiting = seen_within_a_minute([&] { return qv_testing::waits_for_events(server); });
  ASSERT_TRUE(waiting) << "the server never waited for calls";
  ASSERT_EQ(ptrace(PTRACE_SEIZE, server, nullptr,
                   reinterpret_cast<void *>(intptr_t(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL))),
            0)
      << strerror(errno);
  ASSERT_EQ(ptrace(PTRACE_INTERRUPT, server, nullptr, nullptr), 0);
  int st = 0;
  ASSERT_EQ(waitpid(server, &st, 0), server);
  Pipe answered, go;
  pid_t caller = fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    if (call(g, {kPing, 1}).has_error() || l4_utcb_mr()->mr[0] != 2) _exit(10);
    answered.post();
    go.take();
    call(g, {kPing, 2});
    _exit(11);
  }
  ASSERT_TRUE(stop_after_first_send(server)) << "the server never answered";
  pollfd got{answered.rd, POLLIN, 0};
  ASSERT_EQ(poll(&got, 1, 60000), 1) << "the caller never had its answer";
  answered.take();
  go.post();
  bool const blocked = seen_within_a_minute([&] { return qv_testing::blocked_in_receive(caller); });
  ASSERT_TRUE(blocked) << "the caller's next call never waited";
  for (int look = 0; look < 40; ++look) {
    L4Re::Host::Call_partner p{};
    ASSERT_NE(L4Re::Host::main_thread_wait(caller, &p), L4Re::Host::Main_thread_wait::kHeldCall)
        << "a call queued behind a server stopped after its last answer is shown held by " << p.server
        << " at look " << look;
    usleep(5000);
  }
  kill(caller, SIGKILL);
  waitpid(caller, nullptr, 0);
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  l4re_util_cap_free_um(g);
#else
  GTEST_SKIP() << "the system call numbers traced are the host's";
#endif
}

// A call made while the system's random source fails goes nowhere: its
// number would be one a server could foresee. The source is taken away
// from the calling task by a system call filter; an emulated task makes
// the host's system calls by other numbers, so the case runs where the
// build's numbers are the host's.
TEST(IpcReplyChannel, ACallWithoutTheRandomSourceFails) {
#if defined(__x86_64__)
  l4_cap_idx_t g = new_gate();
  pid_t server = fork_server(g);
  ASSERT_GE(server, 0);
  keep_rights(g, L4_CAP_FPAGE_RWS);
  pid_t caller = fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_getrandom, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{sizeof code / sizeof code[0], code};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) _exit(2);
    l4_msgtag_t t = call(g, {kPing, 1});
    _exit(t.has_error() && l4_ipc_error(t, l4_utcb()) == L4_IPC_SEABORTED ? 0 : 1);
  }
  int st = -1;
  ASSERT_EQ(waitpid(caller, &st, 0), caller);
  ASSERT_TRUE(WIFEXITED(st)) << st;
  EXPECT_EQ(WEXITSTATUS(st), 0) << "1: the call went out or failed otherwise; 2: no filter";
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  l4re_util_cap_free_um(g);
#else
  GTEST_SKIP() << "an emulated task's system calls are the host's by other numbers";
#endif
}

// A gate whose serving moves to another task while the first one lives: a
// channel named by the first server would go on naming it, so a call the
// next server holds would show it held by nobody (or by the first server,
// kept as in the case above). The next server has the caller make a new
// channel, and a later call it holds shows it.
TEST(IpcReplyChannel, ACallHeldByTheGatesNextServerShowsThatServer) {
  l4_cap_idx_t g = new_gate();
  Pipe first_done, stop_first, go_on, taken, go;
  pid_t first = fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    if (l4_error(l4_ipc_gate_bind_thread(g, pthread_getl4cap(pthread_self()), 0x1000)) != 0) _exit(20);
    l4_umword_t label = 0;
    if (l4_ipc_wait(l4_utcb(), &label, L4_IPC_NEVER).has_error()) _exit(21);
    l4_utcb_mr()->mr[0] = 77;
    // Answers, and takes nothing more.
    l4_ipc_reply_and_wait(l4_utcb(), l4_msgtag(0, 1, 0, 0), &label, L4_IPC_BOTH_TIMEOUT_0);
    first_done.post();
    stop_first.take();
    _exit(0);
  }
  pid_t caller = fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    l4_msgtag_t t = call(g, {kPing, 1});
    if (t.has_error() || l4_utcb_mr()->mr[0] != 77) _exit(10);
    go_on.take();
    t = call(g, {kPing, 5});
    if (t.has_error() || l4_utcb_mr()->mr[0] != 6) _exit(11);
    t = call(g, {kLate});
    _exit(t.has_error() || l4_utcb_mr()->mr[0] != 99 ? 12 : 0);
  }
  first_done.take();
  pid_t next = fork();
  ASSERT_GE(next, 0);
  if (next == 0) serve(g, &taken, &go);
  keep_rights(g, L4_CAP_FPAGE_RWS);
  go_on.post();
  L4Re::Host::Call_partner p{};
  EXPECT_TRUE(seen_waiting(caller, L4Re::Host::Main_thread_wait::kHeldCall, &p))
      << "the call the next server holds is never shown held";
  EXPECT_EQ(p.server, next);
  go.post();
  int st = -1;
  ASSERT_EQ(waitpid(caller, &st, 0), caller);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  stop_first.post();
  waitpid(first, nullptr, 0);
  kill(next, SIGKILL);
  waitpid(next, nullptr, 0);
  l4re_util_cap_free_um(g);
}

// A (this process) serves a gate in a thread, hands it to B (the server
// child), C (another child) fetches it from B and calls A through it.
TEST_F(Ipc, CapabilityPassedAlongThreeTasks) {
  l4_cap_idx_t mine = new_gate();
  // The serving thread outlives this test: nothing of the test's frame for it.
  std::thread a_server([mine] { serve(mine, nullptr, nullptr); });
  a_server.detach();

  l4_msg_regs_t *mr = l4_utcb_mr();
  mr->mr[0] = kStore;
  mr->mr[1] = L4_ITEM_MAP;
  mr->mr[2] = l4_obj_fpage(mine, 0, L4_CAP_FPAGE_RWS).raw;
  l4_msgtag_t t = l4_ipc_call(gate_, l4_utcb(), l4_msgtag(0, 1, 1, 0), L4_IPC_NEVER);
  ASSERT_FALSE(t.has_error());
  ASSERT_EQ(t.label(), 0) << "B did not receive the capability";

  pid_t c = fork();
  ASSERT_GE(c, 0);
  if (c == 0) {
    l4_cap_idx_t slot = l4re_util_cap_alloc();
    l4_utcb_br()->br[0] = slot | L4_RCV_ITEM_SINGLE_CAP | L4_ITEM_MAP;
    l4_msgtag_t g = call(gate_, {kGive});
    if (g.has_error() || g.items() != 1) _exit(10);
    l4_msgtag_t p = call(slot, {kPing, 100});
    if (p.has_error()) _exit(11);
    _exit(l4_utcb_mr()->mr[0] == 101 ? 0 : 12);
  }
  int st = 0;
  ASSERT_EQ(waitpid(c, &st, 0), c);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  // A's server thread stays for the rest of this process.
  keep_rights(mine, L4_CAP_FPAGE_RWS);
}

TEST(IpcGate, MessageBeforeBindIsServedAfterBind) {
  l4_cap_idx_t g = new_gate();
  Pipe bind_now, unused;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    bind_now.take();
    l4_cap_idx_t self = pthread_getl4cap(pthread_self());
    if (l4_error(l4_ipc_gate_bind_thread(g, self, 0x1000)) != 0) _exit(20);
    l4_umword_t label = 0;
    l4_msgtag_t t = l4_ipc_wait(l4_utcb(), &label, L4_IPC_NEVER);
    if (t.has_error() || t.words() != 1 || (label & ~3UL) != 0x1000) _exit(21);
    _exit(int(l4_utcb_mr()->mr[0]));
  }
  keep_rights(g, L4_CAP_FPAGE_RWS);
  // Queued in the gate; nobody serves it yet.
  l4_utcb_mr()->mr[0] = 77;
  l4_msgtag_t t = l4_ipc_send(g, l4_utcb(), l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
  ASSERT_FALSE(t.has_error());
  bind_now.post();
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 77);
  l4re_util_cap_free_um(g);
}

// Deleting a gate ends it for everyone, though its server task lives on.
TEST(IpcGate, DeletedGateFailsLaterCalls) {
  l4_cap_idx_t g = new_gate();
  pid_t pid = fork_server(g);
  ASSERT_GE(pid, 0);
  ASSERT_FALSE(call(g, {kPing, 1}).has_error());
  l4_cap_idx_t copy = l4re_util_cap_alloc();
  // A second capability to the same gate, as another task would hold it.
  l4_msg_regs_t *mr = l4_utcb_mr();
  mr->mr[0] = kStore;
  mr->mr[1] = L4_ITEM_MAP;
  mr->mr[2] = l4_obj_fpage(g, 0, L4_CAP_FPAGE_RWS).raw;
  ASSERT_EQ(l4_ipc_call(g, l4_utcb(), l4_msgtag(0, 1, 1, 0), L4_IPC_NEVER).label(), 0);
  l4_utcb_br()->br[0] = copy | L4_RCV_ITEM_SINGLE_CAP | L4_ITEM_MAP;
  ASSERT_EQ(call(g, {kGive}).items(), 1u);
  l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(g, 0, L4_CAP_FPAGE_RWSD), L4_FP_DELETE_OBJ);
  EXPECT_FALSE(l4_error(l4_task_cap_valid(L4RE_THIS_TASK_CAP, g)) == 1);
  l4_msgtag_t t = call(copy, {kPing, 1});
  ASSERT_TRUE(t.has_error());
  EXPECT_EQ(l4_ipc_error(t, l4_utcb()), unsigned(L4_IPC_ENOT_EXISTENT));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  l4re_util_cap_free_um(copy);
  l4re_util_cap_free(g);
}

// A gate whose binding task ended is served by nobody, though another task
// still holds a server's right to it (here this one, which never serves
// it): a call the ended server held fails "not existent", and so does a
// later one, instead of waiting for their time to run out.
TEST(IpcGate, AGateWhoseBindingTaskEndedIsServedByNobody) {
  l4_cap_idx_t g = new_gate();
  Pipe taken, go;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) serve(g, &taken, &go);
  l4_timeout_t const bound = rcv_ms(30000);  // only a fault waits it out
  l4_umword_t held_err = 0;
  std::thread held([&] { held_err = l4_ipc_error(call(g, {kNoReply}, bound), l4_utcb()); });
  taken.take();
  kill(pid, SIGKILL);
  ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
  held.join();
  EXPECT_EQ(held_err, unsigned(L4_IPC_ENOT_EXISTENT));
  l4_msgtag_t t = call(g, {kPing, 1}, bound);
  ASSERT_TRUE(t.has_error());
  EXPECT_EQ(l4_ipc_error(t, l4_utcb()), unsigned(L4_IPC_ENOT_EXISTENT));
  l4re_util_cap_free_um(g);
}

size_t open_fds() {
  size_t n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// A long-lived caller of many servers that come and go (as the loader is of
// its trusted applications) must not collect their reply channels.
TEST(IpcGate, CallersOfEndedServersKeepNoChannels) {
  size_t before = 0;
  for (int round = 0; round < 40; ++round) {
    l4_cap_idx_t g = new_gate();
    pid_t pid = fork_server(g);
    ASSERT_GE(pid, 0);
    keep_rights(g, L4_CAP_FPAGE_RWS);
    ASSERT_FALSE(call(g, {kPing, 1}).has_error());
    l4_utcb_mr()->mr[0] = kExit;
    l4_ipc_send(g, l4_utcb(), l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
    waitpid(pid, nullptr, 0);
    l4re_util_cap_free_um(g);
    if (round == 0) before = open_fds();
  }
  EXPECT_LE(open_fds(), before + 20);
}

TEST(IpcKernel, InvalidDestinationAndKernelObjects) {
  l4_msgtag_t t = l4_ipc_call(L4_INVALID_CAP, l4_utcb(), l4_msgtag(0, 0, 0, 0), L4_IPC_NEVER);
  ASSERT_TRUE(t.has_error());
  EXPECT_EQ(l4_ipc_error(t, l4_utcb()), unsigned(L4_IPC_ENOT_EXISTENT));
  EXPECT_EQ(l4_error(l4_task_cap_valid(L4RE_THIS_TASK_CAP, L4RE_FACTORY_CAP)), 1);
  EXPECT_EQ(l4_error(l4_task_cap_valid(L4RE_THIS_TASK_CAP, 300UL << L4_CAP_SHIFT)), 0);
  // An unknown task operation.
  l4_utcb_mr()->mr[0] = 40;
  EXPECT_EQ(l4_error(l4_ipc_call(L4RE_THIS_TASK_CAP, l4_utcb(), l4_msgtag(L4_PROTO_TASK, 1, 0, 0),
                                 L4_IPC_NEVER)),
            -L4_ENOSYS);
}

}  // namespace
