// Hardware entropy: 32-bit words from the secure monitor's entropy call.
#include <mbedtls/entropy.h>
#include <stdint.h>
#include <string.h>

#include <mutex>

#include "core/entropy_pool.h"
#include "core/secure_wipe.h"
#include "ps_platform.h"
#include "secure_monitor.h"

#if QV_ENTROPY_VIA_VM
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/factory.h>
#include <l4/sys/ipc.h>
#include <l4/sys/vm.h>
#endif

namespace qv {

const unsigned char kOperationPers[25] = {'l', 'i', 'b', 'q', 'V', 'c', 'r', 'y', 'p',
                                          't', 'o', ' ', 'r', 's', 'a', ' ', 'o', 'p',
                                          'e', 'r', 'a', 't', 'i', 'o', 'n'};
const unsigned char kKeygenPers[22] = {'l', 'i', 'b', 'q', 'V', 'c', 'r', 'y', 'p', 't', 'o',
                                       ' ', 'r', 's', 'a', ' ', 'k', 'e', 'y', 'g', 'e', 'n'};

namespace {
constexpr size_t kHardwareThreshold = 32;
}

void InitEntropyPool(mbedtls_entropy_context *pool) {
  mbedtls_entropy_init(pool);
  // The distribution's mbed TLS registers its own OS source at init; the TEE
  // has none, and a seed must never come from a source other than the
  // monitor, so the pool starts empty.
  pool->source_count = 0;
  mbedtls_entropy_add_source(pool, mbedtls_hardware_poll, nullptr, kHardwareThreshold,
                             MBEDTLS_ENTROPY_SOURCE_STRONG);
}

namespace {

// The pool behind every per-operation generator. Starting a pool costs far
// more than a seeding (the distribution's mbed TLS starts a source of its
// own at init, which the pool then drops), so one is started per process and
// kept. Each seeding still polls the monitor afresh: mbedtls_entropy_func
// gathers until the threshold is met again on every call, and fails when
// the monitor does. The lock keeps one seeding at a time on the pool.
struct SharedPool {
  std::mutex lock;
  mbedtls_entropy_context pool;
  SharedPool() { InitEntropyPool(&pool); }
};

// Never destroyed: a generator may still reseed from it while the process
// ends.
SharedPool &Shared() {
  static SharedPool *const shared = new SharedPool;
  return *shared;
}

int DrawSeed(void * /*unused*/, unsigned char *out, size_t len) {
  SharedPool &s = Shared();
  std::lock_guard<std::mutex> guard(s.lock);
  return mbedtls_entropy_func(&s.pool, out, len);
}

}  // namespace

int SeedOperationDrbg(mbedtls_ctr_drbg_context *drbg, const unsigned char *pers,
                      size_t pers_len) {
  mbedtls_ctr_drbg_init(drbg);
  const int rc = mbedtls_ctr_drbg_seed(drbg, DrawSeed, nullptr, pers, pers_len);
  if (rc != 0) mbedtls_ctr_drbg_free(drbg);
  return rc;
}

}  // namespace qv

namespace {

#if QV_ENTROPY_VIA_VM
// One monitor channel per request: a VM object in a slot of its own, made
// at the start and unmapped at the end, so any thread may ask.
class MonitorChannel {
 public:
  MonitorChannel() {
    const l4_cap_idx_t slot = l4re_util_cap_alloc();
    if (l4_is_invalid_cap(slot)) return;
    const l4_msgtag_t t = l4_factory_create_vm(l4re_env()->factory, slot);
    if (t.has_error() || t.label() != 0) {
      l4re_util_cap_free(slot);
      return;
    }
    vm_ = slot;
  }
  ~MonitorChannel() {
    if (l4_is_valid_cap(vm_)) l4re_util_cap_free_um(vm_);
  }
  MonitorChannel(const MonitorChannel &) = delete;
  MonitorChannel &operator=(const MonitorChannel &) = delete;

  bool ok() const { return l4_is_valid_cap(vm_); }

  // The entropy call: words 0, 0x310 and the function identifier; the
  // answer's word 0 is the monitor's status, word 4 the random bits.
  bool Word(uint32_t *word) {
    l4_utcb_t *u = l4_utcb();
    l4_umword_t *mr = l4_utcb_mr_u(u)->mr;
    mr[0] = KERNEL_VM_OP_SMC;
    mr[1] = 0x310;
    mr[2] = SMC_GET_ENTROPY;
    const l4_msgtag_t t = l4_ipc_call(vm_, u, l4_msgtag(L4_PROTO_TASK, 3, 0, 0), L4_IPC_NEVER);
    if (t.has_error() || t.label() != 0 || t.words() <= kWordEntropy) return false;
    if (static_cast<uint32_t>(mr[0]) != SMC_RET_SUCCESS) return false;
    *word = static_cast<uint32_t>(mr[kWordEntropy]);
    return true;
  }

 private:
  static constexpr unsigned kWordEntropy = 4;
  l4_cap_idx_t vm_ = L4_INVALID_CAP;
};
#else
// Host unit tests: the monitor stand-in's table, called in the process.
class MonitorChannel {
 public:
  bool ok() const { return true; }
  bool Word(uint32_t *word) {
    secure_monitor_regs regs = {};
    regs.r[0] = SMC_GET_ENTROPY;
    if (secure_monitor_call(&regs) != SMC_RET_SUCCESS) return false;
    *word = regs.r[4];
    return true;
  }
};
#endif

}  // namespace

extern "C" int psGetEntropy(unsigned char *out, uint32_t len, void * /*ctx*/) {
  if (len == 0) return 0;
  if (out == nullptr || len > INT32_MAX) return PS_ARG_FAIL;
  MonitorChannel monitor;
  uint32_t done = 0;
  while (done < len) {
    uint32_t word;
    if (!monitor.ok() || !monitor.Word(&word)) {
      // No silent fallback to a guessable generator: the caller learns that
      // no entropy came, and gets no half-random buffer.
      qv::SecureWipe(out, len);
      return PS_PLATFORM_FAIL;
    }
    const unsigned char bytes[4] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16),
                                    uint8_t(word >> 24)};
    const uint32_t n = len - done < 4 ? len - done : 4;
    memcpy(out + done, bytes, n);
    done += n;
    qv::SecureWipe(&word, sizeof word);
  }
  return static_cast<int>(len);
}

extern "C" int mbedtls_hardware_poll(void * /*data*/, unsigned char *out, size_t len,
                                     size_t *olen) {
  *olen = 0;
  if (len == 0) return 0;
  const int got = psGetEntropy(out, static_cast<uint32_t>(len), nullptr);
  if (got <= 0) return MBEDTLS_ERR_ENTROPY_SOURCE_FAILED;
  *olen = static_cast<size_t>(got);
  return 0;
}

extern "C" int osdepEntropyOpen(void) { return 0; }
extern "C" void osdepEntropyClose(void) {}
