// Threads through the tvm interface and the library's shared server thread.
#include <gtest/gtest.h>
#include <l4/cxx/ipc_server>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/factory.h>
#include <l4/sys/ipc.h>
#include <thread_server.h>
#include <tvm_object.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

namespace {

// The started thread reports an address on its stack through a pipe: one
// write, and the thread touches nothing of the test's afterwards (a promise
// set by the thread could be destroyed by the test while set_value still
// runs).
int started_pipe[2] = {-1, -1};

void *note_start(void *arg) {
  int here = 0;
  void *where = &here;
  (void)!write(started_pipe[1], &where, sizeof(where));
  return arg;
}

// The address the thread reported, or null after five seconds.
void *wait_for_start() {
  struct pollfd pfd = {started_pipe[0], POLLIN, 0};
  void *where = nullptr;
  if (poll(&pfd, 1, 5000) == 1 && read(started_pipe[0], &where, sizeof(where)) != sizeof(where))
    where = nullptr;
  return where;
}

TEST(TvmCreateEc, ThreadsRunOnTheirOwnOrAGivenStack) {
  // Never freed: a detached thread may still be ending on it when the
  // process exits.
  static std::vector<char> &stack = *new std::vector<char>(1 << 20);
  struct Case {
    char const *what;
    void *stack;
    unsigned long size;
    int expect;
  } const cases[] = {
      {"default stack; the size is ignored", nullptr, 3, 0},
      {"the caller's stack", stack.data(), stack.size(), 0},
      {"a stack too small to set", stack.data(), 16, -4},
  };
  ASSERT_EQ(pipe2(started_pipe, O_CLOEXEC), 0);
  for (auto const &c : cases) {
    unsigned long ec = TVM_INVALID_SEL;
    ASSERT_EQ(tvm_create_ec(&ec, 0, note_start, c.stack, c.size), c.expect) << c.what;
    if (c.expect != 0) continue;
    EXPECT_EQ(tvm_lookup(ec), 0) << c.what << ": a thread capability";
    auto *local = static_cast<char *>(wait_for_start());
    ASSERT_NE(local, nullptr) << c.what << ": the thread did not start";
    if (c.stack) {
      EXPECT_GE(local, stack.data()) << c.what;
      EXPECT_LT(local, stack.data() + stack.size()) << c.what;
    }
  }
  unsigned long ec = 0;
  EXPECT_EQ(tvm_create_ec(nullptr, 0, note_start, nullptr, 0), -4);
  EXPECT_EQ(tvm_create_ec(&ec, 0, nullptr, nullptr, 0), -7) << "no function";
}

// Answers with its own number.
class Numbered : public L4::Server_object {
 public:
  explicit Numbered(int n) : n_(n) {}
  int dispatch(l4_umword_t, L4::Ipc::Iostream &ios) override {
    ios << l4_uint32_t(n_);
    return n_;
  }

 private:
  int n_;
};

long call(l4_cap_idx_t gate) { return l4_error(l4_ipc_call(gate, l4_utcb(), l4_msgtag(0, 0, 0, 0), L4_IPC_NEVER)); }

TEST(ThreadServer, ObjectsAreReachedThroughTheirGates) {
  static Thread_server ts;
  ASSERT_TRUE(ts.started());
  ASSERT_TRUE(ts.get_thread_cap().is_valid());

  Numbered one(1), two(2);
  l4_cap_idx_t g1 = ts.bind_server_obj(&one);
  ASSERT_TRUE(l4_is_valid_cap(g1));
  EXPECT_EQ(one.obj_cap().cap(), g1);
  l4_cap_idx_t g2 = l4re_util_cap_alloc();
  ASSERT_EQ(l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, g2, L4_INVALID_CAP, 0)), 0);
  ASSERT_EQ(ts.bind_server_obj(&two, L4::Cap<L4::Ipc_gate>(g2)), 0);
  EXPECT_EQ(two.obj_cap().cap(), g2);

  EXPECT_EQ(call(g1), 1);
  EXPECT_EQ(call(g2), 2);

  // A gate whose label names no object.
  l4_cap_idx_t none = l4re_util_cap_alloc();
  ASSERT_EQ(l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, none, ts.get_thread_cap().cap(), 0)), 0);
  EXPECT_EQ(call(none), -L4_ENOENT);
  EXPECT_EQ(call(g1), 1) << "the loop goes on";

  EXPECT_EQ(ts.bind_server_obj(&two, L4::Cap<L4::Ipc_gate>(L4_INVALID_CAP)), -1);

  // No free slot: no gate.
  std::vector<l4_cap_idx_t> taken;
  for (l4_cap_idx_t c = l4re_util_cap_alloc(); l4_is_valid_cap(c); c = l4re_util_cap_alloc()) taken.push_back(c);
  Numbered three(3);
  EXPECT_EQ(ts.bind_server_obj(&three), L4_INVALID_CAP);
  for (l4_cap_idx_t c : taken) l4re_util_cap_free(c);
}

}  // namespace
