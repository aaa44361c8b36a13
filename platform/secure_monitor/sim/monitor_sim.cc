// secure_monitor_sim RECORD [queue=PA,SIZE] [keypage=PA] [irq=N]
//                   [irq-status=S] [features=W] [fail=FID] [rpmb-key=none]
// The secure monitor as the TEE's tasks see it through their VM objects:
// serves the gate "secure_monitor" (the run's monitor link) and answers the
// gate's function identifiers and the ones other servers use. Every call
// but the yields is appended to RECORD as "FID A B" (hexadecimal), in the
// order they arrive; yields are only counted. The normal-world driver
// simulator hears of the calls that concern it (notify, core TEE start)
// through "nw_events", if the task has it.
#include <l4/host/phys_mem.h>
#include <l4/host/secure_monitor_link.h>
#include <l4/re/env.h>
#include <l4/sys/err.h>
#include <l4/sys/ipc.h>
#include <l4/sys/ipc_gate.h>
#include <l4/sys/vm.h>
#include <secure_monitor.h>
#include <smc_ids.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "key_page_writer.h"

namespace {

constexpr uint32_t kGetRotInfo = 0x82000020;
constexpr uint32_t kGetRpmbMode = 0xB200000F;

struct Config {
  uint64_t queue_pa = 0x48000000;
  uint64_t queue_size = 0x3000;
  uint64_t key_pa = 0x47000000;
  uint32_t irq = 42;
  uint32_t irq_status = 0;
  uint32_t features = 0;
  uint32_t fail_fid = 0;
  bool fail_set = false;
  bool rpmb_no_key = false;  // the boot loader found the RPMB key not programmed
};

Config config;
FILE *record = nullptr;
unsigned long yields = 0;

bool parse(char const *arg) {
  auto num = [](char const *s, uint64_t *out) {
    char *end = nullptr;
    errno = 0;
    *out = std::strtoull(s, &end, 0);
    return errno == 0 && end != s && (*end == '\0' || *end == ',');
  };
  uint64_t v = 0, w = 0;
  if (!std::strncmp(arg, "queue=", 6)) {
    char const *comma = std::strchr(arg, ',');
    if (!comma || !num(arg + 6, &v) || !num(comma + 1, &w)) return false;
    config.queue_pa = v;
    config.queue_size = w;
  } else if (!std::strncmp(arg, "keypage=", 8) && num(arg + 8, &v)) {
    config.key_pa = v;
  } else if (!std::strncmp(arg, "irq=", 4) && num(arg + 4, &v)) {
    config.irq = uint32_t(v);
  } else if (!std::strncmp(arg, "irq-status=", 11) && num(arg + 11, &v)) {
    config.irq_status = uint32_t(v);
  } else if (!std::strncmp(arg, "features=", 9) && num(arg + 9, &v)) {
    config.features = uint32_t(v);
  } else if (!std::strcmp(arg, "rpmb-key=none")) {
    config.rpmb_no_key = true;
  } else if (!std::strncmp(arg, "fail=", 5) && num(arg + 5, &v)) {
    config.fail_fid = uint32_t(v);
    config.fail_set = true;
  } else {
    return false;
  }
  return true;
}

// Tells the driver simulator, without waiting for it.
void event(uint32_t fid) {
  l4_cap_idx_t ev = l4re_env_get_cap("nw_events");
  if (l4_is_invalid_cap(ev)) return;
  l4_utcb_t *u = l4_utcb();
  l4_umword_t saved[L4_VM_SMC_RESULT_WORDS];
  std::memcpy(saved, u->mrs.mr, sizeof saved);
  u->mrs.mr[0] = fid;
  l4_ipc_send(ev, u, l4_msgtag(0, 1, 0, 0), L4_IPC_SEND_TIMEOUT_0);
  std::memcpy(u->mrs.mr, saved, sizeof saved);
}

void put_u64(l4_umword_t *mr, unsigned i, uint64_t v) {
  mr[i] = l4_uint32_t(v);
  mr[i + 1] = l4_uint32_t(v >> 32);
}

// Fills the result words of one call; the status in word 0.
void answer(uint32_t fid, uint32_t a, uint32_t b, l4_umword_t *mr) {
  (void)b;
  for (unsigned i = 0; i < L4_VM_SMC_RESULT_WORDS; ++i) mr[i] = 0;
  if (config.fail_set && fid == config.fail_fid) {
    mr[0] = SMC_RET_FAILED;
    return;
  }
  switch (fid) {
    case SMC_NQ_YIELD:
      ++yields;
      return;
    case SMC_NQ_NOTIFY:
    case SMC_CORE_TEE_START:
      event(fid);
      return;
    case SMC_NQ_GET_QUEUE_MEM:
      put_u64(mr, 5, config.queue_pa);
      put_u64(mr, 7, config.queue_size);
      return;
    case SMC_NQ_GET_IRQ:
      mr[0] = config.irq_status;
      mr[1] = config.irq;
      return;
    case SMC_GET_SECKEY_PAGE:
      put_u64(mr, 5, config.key_pa);
      return;
    case SMC_GET_FEATURES:
      mr[3] = config.features;
      return;
    case SMC_SET_LOG_LEVEL:
      if (a > 7) mr[0] = SMC_RET_FAILED;
      return;
    case SMC_NQ_BOOT_FAILED:
    case SMC_MSG_SELECT_0:
    case SMC_MSG_SELECT_1:
    case SMC_SET_IRQ_AS_FIQ:
    case SMC_SET_IRQ_AS_IRQ:
    case SMC_TRIGGER_SGI:
    case SMC_SET_PPI_AS_FIQ:
    case SMC_SET_PPI_AS_IRQ:
      return;
    case SMC_GET_ENTROPY: {
      uint32_t w = 0;
      if (getrandom(&w, sizeof w, 0) != ssize_t(sizeof w)) mr[0] = SMC_RET_FAILED;
      mr[4] = w;
      return;
    }
    case kGetRotInfo:
      // 16 bytes of the root of trust per call, in words 3-6: a test value.
      for (unsigned i = 3; i <= 6; ++i) mr[i] = 0x52540000u | (i << 8) | (a & 0xFF);
      return;
    case kGetRpmbMode:
      mr[3] = 1;  // the RPMB is a file here
      mr[4] = config.rpmb_no_key ? 1 : 0;
      return;
    default:
      mr[0] = SMC_RET_UNKNOWN;
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: secure_monitor_sim RECORD [queue=PA,SIZE] [keypage=PA] [irq=N] ...\n");
    return 2;
  }
  for (int i = 2; i < argc; ++i)
    if (!parse(argv[i])) {
      std::fprintf(stderr, "secure_monitor_sim: bad argument %s\n", argv[i]);
      return 2;
    }
  record = std::fopen(argv[1], "a");
  if (!record) return 2;
  // The memory the monitor hands out: the queue area is shared with the
  // normal world, the key page is the secure world's.
  // The area's memory is a naturally sized block, as the mapping services
  // hand out; the monitor reports the part of it the queues use.
  uint64_t block = 0x1000;
  while (block < config.queue_size) block <<= 1;
  int r = L4Re::Host::phys_mem_add(config.queue_pa, block, L4Re::Host::World::Normal);
  int k = L4Re::Host::phys_mem_add(config.key_pa, 0x1000, L4Re::Host::World::Secure);
  if ((r < 0 && r != -EEXIST) || (k < 0 && k != -EEXIST) || !write_test_key_page(config.key_pa)) {
    std::fprintf(stderr, "secure_monitor_sim: cannot set up the simulated memory (%d, %d)\n", r, k);
    return 1;
  }
  l4_cap_idx_t gate = l4re_env_get_cap("secure_monitor");
  if (l4_is_invalid_cap(gate) || l4_error(l4_ipc_gate_bind_thread(gate, L4RE_MAIN_THREAD_CAP, 0x10)) < 0) {
    std::fprintf(stderr, "secure_monitor_sim: cannot serve secure_monitor\n");
    return 1;
  }
  l4_utcb_t *u = l4_utcb();
  l4_umword_t label = 0;
  l4_msgtag_t tag = l4_ipc_wait(u, &label, L4_IPC_NEVER);
  for (;;) {
    if (tag.has_error()) {
      tag = l4_ipc_wait(u, &label, L4_IPC_NEVER);
      continue;
    }
    if (tag.label() != L4RE_MONITOR_PROTO || tag.words() < 3) {
      tag = l4_ipc_reply_and_wait(u, l4_msgtag(-L4_EBADPROTO, 0, 0, 0), &label, L4_IPC_SEND_TIMEOUT_0);
      continue;
    }
    uint32_t fid = uint32_t(u->mrs.mr[0]), a = uint32_t(u->mrs.mr[1]), b = uint32_t(u->mrs.mr[2]);
    if (fid != SMC_NQ_YIELD) {
      std::fprintf(record, "0x%x 0x%x 0x%x\n", fid, a, b);
      std::fflush(record);
    }
    answer(fid, a, b, u->mrs.mr);
    tag = l4_ipc_reply_and_wait(u, l4_msgtag(0, L4_VM_SMC_RESULT_WORDS, 0, 0), &label, L4_IPC_SEND_TIMEOUT_0);
  }
}
