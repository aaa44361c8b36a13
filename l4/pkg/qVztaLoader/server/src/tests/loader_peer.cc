/*
 * Starts two tasks, a memory client and the loader under test, and talks to the loader over IPC as
 * its client. The constructor creates one gate per service, hands the rights out, starts the
 * memory client before the loader that uses it, and sets the started flag only when every step has
 * succeeded. Calls after that share this thread's UTCB, so each one fills its message registers
 * immediately before sending. The destructor ends both tasks and then frees the gates.
 */
#include "loader_peer.h"

#include <fcntl.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/factory.h>
#include <l4/sys/ipc.h>
#include <l4/sys/task.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

l4_cap_idx_t new_gate() {
  l4_cap_idx_t g = l4re_util_cap_alloc();
  if (l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, g, L4_INVALID_CAP, 0)) != 0)
    return L4_INVALID_CAP;
  return g;
}

// Drops this task's right to serve the gate once the server has its own.
void keep_client_rights(l4_cap_idx_t g) {
  l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(g, 0, L4_CAP_FPAGE_D), L4_FP_ALL_SPACES);
}

void use_emulator() {
#ifdef ZTA_LOADER_TEST_EMULATOR
  setenv("L4RE_EXEC_WRAPPER", ZTA_LOADER_TEST_EMULATOR, 1);
#endif
}

// Starts a task whose standard output goes to a file.
bool start_logged(L4Re::Host::Task_process &t, char const *program, std::string const &name,
                  std::string const &log) {
  // Text already buffered is flushed first, otherwise it could end up in the log while descriptor
  // 1 points there.
  fflush(stdout);
  int saved = dup(1);
  int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || saved < 0) return false;
  dup2(fd, 1);
  int r = t.start(program, {name});
  dup2(saved, 1);
  close(saved);
  close(fd);
  return r == 0;
}

}  // namespace

Loader_peer::Loader_peer(char const *program, std::string const &record, std::string const &log,
                         bool with_aux) {
  use_emulator();
  mc_gate_ = new_gate();
  loader_gate_ = new_gate();
  if (!l4_is_valid_cap(mc_gate_) || !l4_is_valid_cap(loader_gate_)) return;
  // The memory client gets the D right because it serves this gate; the loader below gets the same
  // gate without D, as a caller only.
  if (mc_.add_named_cap("memory_client_ns", mc_gate_, L4_CAP_FPAGE_RWSD) != 0) return;
  if (mc_.start(ZTA_LOADER_TEST_MEMORY_CLIENT, {"memory_client", "ns"}) != 0) return;
  if (loader_.add_named_cap("memory_client_ns", mc_gate_, L4_CAP_FPAGE_RWS) != 0) return;
  if (loader_.add_named_cap("tee_server_s", loader_gate_, L4_CAP_FPAGE_RWSD) != 0) return;
  loader_.set_setting("ZTA_SESSION_RECORD", record);
  loader_.set_setting("L4RE_BOOT_FLAGS", "0");  // every log line, in the clear
  if (!with_aux) loader_.omit_aux();
  if (!start_logged(loader_, program, "qVztaLoader", log)) return;
  keep_client_rights(mc_gate_);
  keep_client_rights(loader_gate_);
  started_ = true;
}

Loader_peer::~Loader_peer() {
  for (auto *t : {&loader_, &mc_}) {
    // A task that was never started has no pid to kill, which happens after an early return in the
    // constructor.
    if (t->pid() <= 0) continue;
    t->kill(SIGKILL);
    t->wait(-1, nullptr);
  }
  for (l4_cap_idx_t c : {mc_gate_, loader_gate_})
    if (l4_is_valid_cap(c)) l4re_util_cap_free_um(c);
}

int Loader_peer::wait_end(int timeout_ms) {
  L4Re::Host::Task_process::Exit how;
  if (loader_.wait(timeout_ms, &how) != 0) return -1;
  return how.exited ? how.status : -1;
}

long Loader_peer::call(std::vector<l4_uint32_t> const &words) {
  for (size_t i = 0; i < words.size(); ++i) l4_utcb_mr()->mr[i] = words[i];
  return l4_error(
      l4_ipc_call(loader_gate_, l4_utcb(), l4_msgtag(0, words.size(), 0, 0), L4_IPC_NEVER));
}

long Loader_peer::register_pool(l4_uint64_t pa, l4_uint32_t size) {
  // The address travels as low word, then high word: 0x132000000 is sent as 0x32000000 and 1.
  return call({2, l4_uint32_t(pa), l4_uint32_t(pa >> 32), size});
}

long Loader_peer::post(l4_uint64_t pa, l4_uint32_t size) {
  l4_cap_idx_t handler = l4re_util_cap_alloc();
  l4_utcb_t *u = l4_utcb();
  l4_utcb_br_u(u)->bdr = 0;
  // Offers an empty slot for exactly one capability, into which the reply maps the handler gate.
  l4_utcb_br_u(u)->br[0] = handler | L4_RCV_ITEM_SINGLE_CAP | L4_ITEM_MAP;
  l4_utcb_mr_u(u)->mr[0] = 3;
  l4_msgtag_t t = l4_ipc_call(loader_gate_, u, l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
  long r = -1;
  if (!t.has_error() && t.label() == 0 && t.items() == 1) {
    // The first reply came back through the same registers, so all four words are written afresh.
    l4_utcb_mr_u(u)->mr[0] = 0;
    l4_utcb_mr_u(u)->mr[1] = l4_uint32_t(pa);
    l4_utcb_mr_u(u)->mr[2] = l4_uint32_t(pa >> 32);
    l4_utcb_mr_u(u)->mr[3] = size;
    r = l4_error(l4_ipc_call(handler, u, l4_msgtag(0, 4, 0, 0), L4_IPC_NEVER));
  }
  l4re_util_cap_free_um(handler);
  return r;
}
