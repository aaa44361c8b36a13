// A task for the libtaskvm tests.
//   device   serves, on its main thread, the device gates it was given the
//            way the storage server's partition gates answer (dev0 ready,
//            dev1 backing store not ready, dev2 failing), two generic
//            devices (dev3 answers byte 1, dev4 forgets the session
//            capability), a registration gate "reg", and every session in
//            the packed-message wire form, written here byte by byte.
//   reply    serves "svc" with tvm_reply.
//   getter   checks tvm_get against the capability provider in its
//            memory-allocator slot; exits with 0 or the failed check.
//   subtask  a hosted sub-task: asks the capability provider in its
//            memory-allocator slot for "x" (a 0x2000-byte dataspace), the
//            task dataspace (page 0 starts with 0x77), memory within and
//            beyond its quota and a free; exits 0 or the failed check.
//   sched    runs its main thread through the scheduler "sched" with
//            priority 9 on CPUs 0-3; exits 0 or the failed check.
//   ds_user  attaches the dataspace "ds" (size argv[2], hex), checks that
//            page n starts with n + 1 and writes 0xA5 after that byte;
//            exits 0, 4 when the pages could not reach it, or the check.
#include <l4/re/c/dataspace.h>
#include <l4/re/c/rm.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/re/env>
#include <l4/re/mem_alloc>
#include <l4/sys/factory.h>
#include <l4/sys/ipc.h>
#include <l4/sys/ipc_gate.h>
#include <l4/sys/scheduler.h>
#include <l4/sys/task.h>
#include <tvm_dev_msg.h>
#include <tvm_object.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>

#include "peer_protocol.h"

namespace {

l4_umword_t const kSelf = L4RE_MAIN_THREAD_CAP;

struct Partition {
  char const *name;
  l4_umword_t label;
  enum Mode { Ready, Not_ready, Failing, Answer_one, No_cap } mode;
  l4_cap_idx_t session = L4_INVALID_CAP;
};

Partition parts[] = {
    {"dev0", peer::kDev0, Partition::Ready},      {"dev1", peer::kDev1, Partition::Not_ready},
    {"dev2", peer::kDev2, Partition::Failing},    {"dev3", peer::kDev3, Partition::Answer_one},
    {"dev4", peer::kDev4, Partition::No_cap},
};

l4_cap_idx_t irq_window = L4_INVALID_CAP;

l4_msgtag_t answer(long label, l4_uint32_t byte) {
  l4_utcb_mr()->mr[0] = byte;
  return l4_msgtag(label, 1, 0, 0);
}

l4_msgtag_t give(l4_cap_idx_t cap) {
  l4_umword_t *mr = l4_utcb_mr()->mr;
  mr[0] = 0;
  mr[1] = L4_ITEM_MAP;
  mr[2] = l4_obj_fpage(cap, 0, L4_CAP_FPAGE_RWS).raw;
  return l4_msgtag(0, 1, 1, 0);
}

l4_msgtag_t admin(Partition &p, l4_msgtag_t tag) {
  l4_uint32_t op = l4_msgtag_words(tag) ? l4_uint32_t(l4_utcb_mr()->mr[0]) : 0;
  if (op == 0) {
    if (l4_is_valid_cap(p.session)) {
      std::printf("[%s:%d/%s] <err> %sdevice busy, pipeid %#lx.\n", "peer", __LINE__, __func__, "",
                  p.label);
      return answer(-16, 0x10);
    }
    switch (p.mode) {
      case Partition::Not_ready:
        return answer(0xBEEF, 0xEF);
      case Partition::Failing:
        return answer(-5, 0xFF);
      case Partition::Answer_one:
        return answer(0, 1);
      case Partition::No_cap:
        return answer(0, 0);
      case Partition::Ready:
        break;
    }
    l4_cap_idx_t s = l4re_util_cap_alloc();
    if (l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, s, kSelf, peer::kSession | p.label)) != 0)
      return answer(-12, 0xFF);
    p.session = s;
    return give(s);
  }
  if (op == 2) {
    if (p.mode == Partition::Failing) {
      std::printf("[%s:%d/%s] <err> %sdelete pipe failed,errno %#x.\n", "peer", __LINE__, __func__, "", 5);
      return answer(-38, 0xFF);
    }
    if (l4_is_valid_cap(p.session)) {
      l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(p.session, 0, L4_CAP_FPAGE_RWSD), L4_FP_DELETE_OBJ);
      l4re_util_cap_free(p.session);
      p.session = L4_INVALID_CAP;
    }
    return answer(0, 0);
  }
  std::printf("[%s:%d/%s] <err> %ssst default operate.\n", "peer", __LINE__, __func__, "");
  return l4_msgtag(-38, 0, 0, 0);
}

// The registration gate: operation 1 hands out the interrupt-binding gate
// and a device gate, operation 3 unregisters.
l4_msgtag_t registration(l4_msgtag_t) {
  l4_uint32_t op = l4_uint32_t(l4_utcb_mr()->mr[0]);
  if (op == 3) return answer(0, 0);
  if (op != 1) return l4_msgtag(-38, 0, 0, 0);
  l4_cap_idx_t bind = l4re_util_cap_alloc(), dev = l4re_util_cap_alloc();
  if (l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, bind, kSelf, peer::kIrqBind)) != 0 ||
      l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, dev, kSelf, peer::kRegistered)) != 0)
    return answer(-12, 1);
  l4_umword_t *mr = l4_utcb_mr()->mr;
  mr[0] = 0;
  mr[1] = L4_ITEM_MAP;
  mr[2] = l4_obj_fpage(bind, 0, L4_CAP_FPAGE_RWS).raw;
  mr[3] = L4_ITEM_MAP;
  mr[4] = l4_obj_fpage(dev, 0, L4_CAP_FPAGE_RWS).raw;
  return l4_msgtag(0, 1, 2, 0);
}

// The interrupt object arrives in the window: answer 0 when it did.
l4_msgtag_t irq_bound(l4_msgtag_t tag) {
  bool got = l4_msgtag_items(tag) == 1 && l4_error(l4_task_cap_valid(L4RE_THIS_TASK_CAP, irq_window)) == 1;
  return answer(0, got ? 0 : 1);
}

uint8_t byte_at(unsigned k, unsigned words) {
  if (k / 4 >= words) return 0;
  return uint8_t(l4_uint32_t(l4_utcb_mr()->mr[k / 4]) >> (8 * (k % 4)));
}

// Message bytes header, len, data[0..len) then items giving `caps` times the
// session gate; `words` overrides the word count when non-zero.
l4_msgtag_t packed(uint8_t header, uint8_t len, uint8_t const *data, unsigned caps, l4_cap_idx_t gate,
                   unsigned words = 0) {
  uint8_t bytes[252] = {header, len};
  std::memcpy(bytes + 2, data, len);
  unsigned need = (2u + len + 3) / 4;
  if (!words) words = need;
  l4_umword_t *mr = l4_utcb_mr()->mr;
  for (unsigned i = 0; i < need; ++i) {
    l4_uint32_t w = 0;
    for (unsigned b = 0; b < 4; ++b) w |= l4_uint32_t(bytes[4 * i + b]) << (8 * b);
    mr[i] = w;
  }
  for (unsigned k = 0; k < caps; ++k) {
    mr[words + 2 * k] = 0xE8;
    mr[words + 2 * k + 1] = l4_obj_fpage(gate, 0, L4_CAP_FPAGE_RWS).raw;
  }
  return l4_msgtag(0, words, caps, 0);
}

// A session: data byte 0 is the opcode (see peer_protocol.h).
bool session(l4_msgtag_t tag, l4_cap_idx_t gate, l4_msgtag_t *out) {
  unsigned words = l4_msgtag_words(tag);
  uint8_t header = byte_at(0, words);
  uint8_t len = byte_at(1, words);
  uint8_t data[252] = {};
  for (unsigned i = 0; i < len; ++i) data[i] = byte_at(2 + i, words);
  switch (data[0]) {
    case peer::kEcho: {
      // data[1]: capabilities to give; the request's header goes back in
      // the data's last byte, the reply carries flags of its own.
      unsigned caps = len > 1 ? data[1] : 0;
      if (len > 2) data[len - 1] = header;
      *out = packed(uint8_t(0xA0 | caps), len, data, caps, gate);
      return true;
    }
    case peer::kSilent:
      return false;
    case peer::kOversize: {
      uint8_t big[197] = {};
      *out = packed(0x01, 197, big, 0, gate);
      return true;
    }
    case peer::kShort: {
      uint8_t d[100];
      std::memset(d, 0x77, sizeof d);
      *out = packed(0x00, 100, d, 0, gate, 1);
      return true;
    }
    case peer::kRefuse: {
      l4_msgtag_t t = packed(0x01, 0, data, 1, gate);
      *out = l4_msgtag(-22, l4_msgtag_words(t), l4_msgtag_items(t), 0);
      return true;
    }
    case peer::kRefusal:
      *out = packed(0x0A, 0, data, 0, gate);
      return true;
    default:
      *out = packed(0x00, 0, data, 0, gate);
      return true;
  }
}

int serve_devices() {
  for (Partition &p : parts) {
    l4_cap_idx_t c = l4re_env_get_cap(p.name);
    if (l4_is_invalid_cap(c) || l4_error(l4_ipc_gate_bind_thread(c, kSelf, p.label)) != 0) return 2;
  }
  l4_cap_idx_t reg = l4re_env_get_cap("reg");
  l4_cap_idx_t svc = l4re_env_get_cap("svc");
  if (l4_error(l4_ipc_gate_bind_thread(reg, kSelf, peer::kReg)) != 0) return 3;
  if (l4_error(l4_ipc_gate_bind_thread(svc, kSelf, peer::kSvc)) != 0) return 3;
  irq_window = l4re_util_cap_alloc();
  l4_utcb_t *u = l4_utcb();
  l4_umword_t label = 0;
  auto arm = [u] {
    u->brs.bdr = 0;
    u->brs.br[0] = irq_window | L4_RCV_ITEM_SINGLE_CAP | L4_ITEM_MAP;
    u->brs.br[1] = 0;
  };
  arm();
  l4_msgtag_t tag = l4_ipc_wait(u, &label, L4_IPC_NEVER);
  for (;;) {
    if (l4_msgtag_has_error(tag)) {
      tag = l4_ipc_wait(u, &label, L4_IPC_NEVER);
      continue;
    }
    l4_umword_t obj = label & ~3UL;
    l4_msgtag_t out = l4_msgtag(-38, 0, 0, 0);
    bool reply = true;
    if (obj == peer::kReg) {
      out = registration(tag);
    } else if (obj == peer::kIrqBind) {
      out = irq_bound(tag);
    } else if (obj == peer::kSvc) {
      reply = session(tag, svc, &out);
    } else if (obj & peer::kSession) {
      reply = session(tag, svc, &out);
    } else {
      for (Partition &p : parts)
        if (p.label == obj) out = admin(p, tag);
    }
    std::fflush(stdout);
    arm();
    tag = reply ? l4_ipc_reply_and_wait(u, out, &label, L4_IPC_NEVER) : l4_ipc_wait(u, &label, L4_IPC_NEVER);
  }
}

// tvm_reply's handler: echoes the data, with the sender label in data
// byte 1 and data byte 2 selectors of the "svc" gate given back; opcode
// kOversize leaves an answer of 201 bytes.
int reply_handler(unsigned long *label, dev_pck *p) {
  unsigned n = p->b[0] & 0x0F;
  uint8_t len = p->b[1 + 4 * n];
  uint8_t data[200];
  std::memcpy(data, &p->b[2 + 4 * n], len);
  if (len > 0 && data[0] == peer::kOversize) {
    p->b[0] = 0x01;  // 4 + 195 + 2 = 201
    p->b[5] = 195;
    return 0;
  }
  unsigned give = len > 2 ? data[2] : 0;
  if (len > 1) data[1] = uint8_t(*label);
  p->b[0] = uint8_t(give);
  for (unsigned k = 0; k < give; ++k) {
    unsigned long s = l4re_env_get_cap("svc");
    std::memcpy(&p->b[1 + 4 * k], &s, 4);
  }
  p->b[1 + 4 * give] = len;
  std::memcpy(&p->b[2 + 4 * give], data, len);
  return 0;
}

int serve_reply() {
  if (l4_error(l4_ipc_gate_bind_thread(l4re_env_get_cap("svc"), kSelf, peer::kSvc)) != 0) return 3;
  return tvm_reply(reply_handler) == -1 ? 4 : 5;
}

int getter() {
  unsigned long sel = 0;
  if (tvm_get(&sel, "Current_PD") != 0 || sel != 0x1000) return 10;
  if (tvm_get(&sel, "Main_EC") != 0 || sel != l4re_env()->main_thread) return 11;
  if (tvm_get(&sel, "Scheduler") != 0 || sel != l4re_env()->scheduler) return 12;
  if (tvm_get(&sel, "exactly16charsXY") != 0 || sel != l4re_env_get_cap("exactly16charsXY")) return 13;
  if (tvm_get(nullptr, "x") != -4 || tvm_get(&sel, nullptr) != -4) return 14;
  // 17 characters: never in the table; the provider has it.
  if (tvm_get(&sel, "exactly16charsXYZ") != 0 || tvm_lookup(sel) != 0) return 15;
  unsigned long first = sel, again = 0;
  if (tvm_get(&again, "exactly16charsXYZ") != 0 || again != first) return 16;
  if (tvm_get(&sel, "ok_other") != 0 || sel == first || tvm_lookup(sel) != 0) return 17;
  if (tvm_get(&sel, "missing") != -3 || sel != TVM_INVALID_SEL) return 18;
  // A refused name is asked for again: nothing was cached.
  if (tvm_get(&sel, "missing") != -3) return 19;
  // A success that brought no capability is no capability, and not cached.
  if (tvm_get(&sel, "empty_one") != -3 || sel != TVM_INVALID_SEL) return 20;
  if (tvm_get(&sel, "empty_one") != -3) return 21;
  return 0;
}

}  // namespace

int ds_user(unsigned long size) {
  l4_cap_idx_t ds = l4re_env_get_cap("ds");
  if (l4_is_invalid_cap(ds)) return 2;
  if (l4re_ds_size(ds) != long(size)) return 3;
  void *at = nullptr;
  int r = l4re_rm_attach(&at, 0, L4RE_RM_SEARCH_ADDR, ds, 0, 12);
  if (r == -L4_EFAULT) return 4;
  if (r != 0) return 5;
  auto *p = static_cast<volatile l4_uint8_t *>(at);
  for (unsigned long off = 0; off < size; off += 0x1000) {
    if (p[off] != l4_uint8_t((off >> 12) + 1)) return 6;
    p[off + 1] = 0xA5;
  }
  return l4re_rm_detach(at) == 0 ? 0 : 7;
}

// Calls the provider with words; a capability of the answer lands in slot.
l4_msgtag_t ask_provider(long proto, std::initializer_list<l4_uint32_t> words, l4_cap_idx_t slot) {
  l4_utcb_t *u = l4_utcb();
  unsigned n = 0;
  for (l4_uint32_t w : words) u->mrs.mr[n++] = w;
  u->brs.bdr = 0;
  u->brs.br[0] = slot | L4_RCV_ITEM_SINGLE_CAP | L4_ITEM_MAP;
  return l4_ipc_call(L4RE_MEM_ALLOC_CAP, u, l4_msgtag(proto, n, 0, 0), L4_IPC_NEVER);
}

int subtask() {
  unsigned long x = 0;
  if (tvm_get(&x, "x") != 0 || l4re_ds_size(x) != 0x2000) return 10;
  l4_cap_idx_t task_ds = l4re_util_cap_alloc();
  l4_msgtag_t t = ask_provider(0x6000, {}, task_ds);
  if (l4_error(t) != 0 || l4_msgtag_items(t) != 1) return 11;
  void *at = nullptr;
  if (l4re_rm_attach(&at, 0, L4RE_RM_SEARCH_ADDR, task_ds, 0, 12) != 0) return 12;
  if (*static_cast<l4_uint8_t *>(at) != 0x77) return 13;

  l4_cap_idx_t mem = l4re_util_cap_alloc();
  t = ask_provider(0x4004, {0, 0x2000, 0}, mem);
  if (l4_error(t) != 0 || l4_msgtag_items(t) != 1 || l4re_ds_size(mem) != 0x2000) return 14;
  l4_uint32_t id = l4_uint32_t(l4_utcb_mr()->mr[0]);
  if (l4_error(ask_provider(0x4004, {0, 0x100000, 0}, mem)) != -L4_EINVAL) return 15;
  if (l4_error(ask_provider(0x4004, {1, 0x0C, id}, L4_INVALID_CAP)) != 0) return 16;
  if (l4_error(ask_provider(0x4004, {1, 0x0C, id}, L4_INVALID_CAP)) != -L4_EINVAL) return 17;
  // The factory, on the same capability.
  t = ask_provider(L4_PROTO_FACTORY, {0x4000, 1, 1, 1, 0}, mem);
  if (l4_error(t) != 0 || l4re_ds_size(mem) != 0x1000) return 18;

  // The allocator the sub-task's own calls reach is the provider: its
  // quota holds for them too.
  L4::Cap<L4Re::Mem_alloc> ma = L4Re::Env::env()->mem_alloc();
  L4::Cap<L4Re::Dataspace> big(l4re_util_cap_alloc()), fits(l4re_util_cap_alloc());
  if (ma->alloc(0x100000, big) != -L4_EINVAL) return 19;
  if (ma->alloc(0x3000, fits) != 0 || l4re_ds_size(fits.cap()) != 0x3000) return 20;
  if (ma->free(fits) != 0) return 21;

  // The host's gate it got by name: it can call it, not serve or delete it.
  l4_cap_idx_t g = 0;
  if (tvm_get(&g, "host_gate") != 0) return 22;
  if (l4_error(l4_ipc_gate_bind_thread(g, L4RE_MAIN_THREAD_CAP, 0x10)) == 0) return 23;
  l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(g, 0, L4_CAP_FPAGE_RWSD), L4_FP_DELETE_OBJ);
  return 0;
}

int sched() {
  l4_cap_idx_t s = l4re_env_get_cap("sched");
  if (l4_is_invalid_cap(s)) return 2;
  l4_sched_param_t sp = l4_sched_param(9, 0x400);
  sp.affinity = l4_sched_cpu_set(0, 0, 0xF);
  return l4_error(l4_scheduler_run_thread_u(s, L4RE_MAIN_THREAD_CAP, &sp, l4_utcb())) == 0 ? 0 : 3;
}

int main(int argc, char **argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "device") return serve_devices();
  if (mode == "reply") return serve_reply();
  if (mode == "getter") return getter();
  if (mode == "subtask") return subtask();
  if (mode == "sched") return sched();
  if (mode == "ds_user" && argc > 2) return ds_user(std::stoul(argv[2], nullptr, 16));
  return 1;
}
