// The VM object: a monitor call whose function the in-process monitor table
// knows is carried out here; any other goes to the monitor task linked by
// set_secure_monitor (or inherited through L4RE_SECURE_MONITOR). Without a
// link the monitor answers "unknown function", as it does for a call it
// has no handler for.
#include "vm_object.h"

#include <fcntl.h>
#include <l4/host/secure_monitor_link.h>
#include <l4/sys/factory.h>
#include <l4/sys/vm.h>
#include <secure_monitor.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

#include "cap_table.h"
#include "ipc_core.h"

namespace l4host {
namespace {

constexpr char kLinkSetting[] = "L4RE_SECURE_MONITOR";

std::mutex link_mu;
Endpoint link_ep;
bool link_read = false;

// The monitor link of this task; an empty endpoint when there is none.
Endpoint monitor_link() {
  std::lock_guard<std::mutex> g(link_mu);
  if (!link_read) {
    link_read = true;
    if (char const *v = getenv(kLinkSetting)) {
      char *end = nullptr;
      long fd = strtol(v, &end, 10);
      // Only a descriptor this process really holds is taken.
      if (end != v && *end == '\0' && fd >= 0 && fd < 65536 && fcntl(int(fd), F_GETFD) >= 0)
        link_ep.client = share_fd(int(fd));
    }
  }
  return link_ep;
}

class Vm_object : public Kernel_object {
 public:
  Kind kind() const override { return Kind::Vm; }

 protected:
  long protocol() const override { return L4_PROTO_TASK; }

  l4_msgtag_t serve(l4_umword_t op, l4_msgtag_t tag, l4_utcb_t *u) override {
    if (op != KERNEL_VM_OP_SMC) return reply_tag(-L4_ENOSYS);
    if (tag.words() < 3) return reply_tag(-L4_EINVAL);
    unsigned nargs = tag.words() - 3;
    if (nargs > L4_VM_SMC_MAX_ARGS) nargs = L4_VM_SMC_MAX_ARGS;
    l4_uint32_t in[1 + L4_VM_SMC_MAX_ARGS] = {};
    in[0] = l4_uint32_t(u->mrs.mr[2]);
    for (unsigned i = 0; i < nargs; ++i) in[1 + i] = l4_uint32_t(u->mrs.mr[3 + i]);

    l4_uint32_t out[L4_VM_SMC_RESULT_WORDS] = {};
    secure_monitor_regs regs{};
    std::memcpy(regs.r, in, sizeof regs.r);
    if (secure_monitor_call(&regs) != SMC_RET_UNKNOWN) {
      std::memcpy(out, regs.r, sizeof regs.r);
    } else {
      long r = forward(in, out);
      if (r < 0) return reply_tag(r);
    }
    for (unsigned i = 0; i < L4_VM_SMC_RESULT_WORDS; ++i) u->mrs.mr[i] = out[i];
    return reply_tag(0, L4_VM_SMC_RESULT_WORDS);
  }

 private:
  // One call to the monitor task, in a register area of its own so that the
  // caller's stays as it was until the results are written.
  static long forward(l4_uint32_t const *in, l4_uint32_t *out) {
    Endpoint link = monitor_link();
    if (!link.client) {
      out[0] = SMC_RET_UNKNOWN;
      return 0;
    }
    l4_utcb_t t{};
    for (unsigned i = 0; i < 1 + L4_VM_SMC_MAX_ARGS; ++i) t.mrs.mr[i] = in[i];
    l4_msgtag_t r = remote_ipc(link, L4_CAP_FPAGE_RWS, &t,
                               l4_msgtag(L4RE_MONITOR_PROTO, 1 + L4_VM_SMC_MAX_ARGS, 0, 0), L4_IPC_NEVER, true);
    if (r.has_error()) return -L4_EIO;
    if (r.label() != 0) return r.label() < 0 ? r.label() : -L4_EIO;
    for (unsigned i = 0; i < L4_VM_SMC_RESULT_WORDS; ++i)
      out[i] = i < r.words() ? l4_uint32_t(t.mrs.mr[i]) : 0;
    return 0;
  }
};

}  // namespace

Kobject_ptr make_vm_object() { return std::make_shared<Vm_object>(); }

}  // namespace l4host

namespace L4Re {
namespace Host {

long set_secure_monitor(l4_cap_idx_t gate) {
  using namespace l4host;
  Cap_entry e = Cap_table::get().lookup(gate);
  Endpoint const *ep = e.obj && e.obj->kind() == Kind::Gate ? e.obj->endpoint() : nullptr;
  if (!ep || !ep->client) return -L4_EINVAL;
  // A copy that started tasks inherit: not close-on-exec.
  int fd = dup(ep->client->get());
  if (fd < 0) return -L4_ENOMEM;
  std::lock_guard<std::mutex> g(link_mu);
  link_read = true;
  link_ep = Endpoint{};
  link_ep.client = share_fd(fd);
  setenv(kLinkSetting, std::to_string(fd).c_str(), 1);
  return 0;
}

}  // namespace Host
}  // namespace L4Re

using namespace l4host;

extern "C" {

l4_msgtag_t l4_factory_create_vm(l4_cap_idx_t factory, l4_cap_idx_t vm) {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = l4_umword_t(l4_mword_t(L4_PROTO_VM));
  u->brs.bdr = 0;
  u->brs.br[0] = (vm & ~0xFFFUL) | L4_RCV_ITEM_SINGLE_CAP | L4_ITEM_MAP;
  return l4_ipc_call(factory, u, l4_msgtag(L4_PROTO_FACTORY, 1, 0, 0), L4_IPC_NEVER);
}

l4_msgtag_t l4_vm_smc_call(l4_cap_idx_t vm, l4_uint32_t fid, l4_uint32_t arg1, l4_uint32_t arg2) {
  l4_utcb_t *u = l4_utcb();
  l4_umword_t *mr = u->mrs.mr;
  int local = 0;
  mr[0] = KERNEL_VM_OP_SMC;
  mr[1] = (reinterpret_cast<l4_umword_t>(&local) & ~0xFFFUL) | 0x410;
  mr[2] = fid;
  mr[3] = arg1;
  mr[4] = arg2;
  return l4_ipc_call(vm, u, l4_msgtag(L4_PROTO_TASK, 5, 0, 0), L4_IPC_NEVER);
}

}  // extern "C"
