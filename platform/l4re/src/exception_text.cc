// The SIGSEGV back end: a handler installed when the task starts writes the
// fault into excepbuf and then runs the handler the task installed with
// sigaction, which this library interposes for SIGSEGV only.
#include <dlfcn.h>
#include <l4/sys/excepbuf.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>

char excepbuf[EXCEPBUF_SIZE] = {};

namespace {

using Sigaction_fn = int (*)(int, struct sigaction const *, struct sigaction *);

// No function-local static: a sanitizer's start-up calls sigaction before
// the guard of one may be used. Two threads looking it up alike is harmless.
std::atomic<Sigaction_fn> real_sigaction_fn{nullptr};

Sigaction_fn real_sigaction() {
  Sigaction_fn fn = real_sigaction_fn.load(std::memory_order_acquire);
  if (!fn) {
    fn = reinterpret_cast<Sigaction_fn>(dlsym(RTLD_NEXT, "sigaction"));
    real_sigaction_fn.store(fn, std::memory_order_release);
  }
  return fn;
}

// The task's own action, run after the text is written. Guarded by a mutex
// for sigaction callers; the handler only reads it.
pthread_mutex_t chained_mu = PTHREAD_MUTEX_INITIALIZER;
struct sigaction chained;
bool installed = false;

// Async-signal-safe formatting into excepbuf.
struct Text {
  size_t n = 0;
  void put(char const *s) {
    while (*s && n + 1 < EXCEPBUF_SIZE) excepbuf[n++] = *s++;
    excepbuf[n] = '\0';
  }
  void hex(unsigned long long v) {
    char d[19];
    int i = 18;
    d[i] = '\0';
    do {
      d[--i] = "0123456789abcdef"[v & 0xF];
      v >>= 4;
    } while (v && i > 2);
    d[--i] = 'x';
    d[--i] = '0';
    put(d + i);
  }
  void dec(long v) {
    char d[24];
    int i = 23;
    d[i] = '\0';
    bool neg = v < 0;
    unsigned long u = neg ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do {
      d[--i] = char('0' + u % 10);
      u /= 10;
    } while (u && i > 1);
    if (neg) d[--i] = '-';
    put(d + i);
  }
};

unsigned long fault_pc(void *ctx) {
  if (!ctx) return 0;
  auto *uc = static_cast<ucontext_t *>(ctx);
#if defined(__arm__)
  return uc->uc_mcontext.arm_pc;
#elif defined(__x86_64__)
  return static_cast<unsigned long>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return uc->uc_mcontext.pc;
#else
  (void)uc;
  return 0;
#endif
}

void pre_handler(int sig, siginfo_t *info, void *ctx) {
  Text t;
  t.put("SIGSEGV: task ");
  t.dec(getpid());
  t.put(" code ");
  t.dec(info ? info->si_code : 0);
  t.put(" addr ");
  t.hex(reinterpret_cast<unsigned long>(info ? info->si_addr : nullptr));
  t.put(" pc ");
  t.hex(fault_pc(ctx));
  t.put("\n");

  struct sigaction a = chained;
  if (a.sa_flags & SA_SIGINFO) {
    if (a.sa_sigaction) {
      a.sa_sigaction(sig, info, ctx);
      return;
    }
  } else if (a.sa_handler != SIG_DFL && a.sa_handler != SIG_IGN) {
    a.sa_handler(sig);
    return;
  }
  // No handler of the task's own: the default action ends the task when
  // the fault repeats on return.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  real_sigaction()(SIGSEGV, &dfl, nullptr);
}

__attribute__((constructor(103))) void install_pre_handler() {
  Sigaction_fn real = real_sigaction();
  if (!real) return;
  struct sigaction a {};
  a.sa_sigaction = pre_handler;
  a.sa_flags = SA_SIGINFO | SA_NODEFER | SA_RESTART | SA_ONSTACK;
  sigemptyset(&a.sa_mask);
  pthread_mutex_lock(&chained_mu);
  if (real(SIGSEGV, &a, &chained) == 0) installed = true;
  pthread_mutex_unlock(&chained_mu);
}

}  // namespace

extern "C" int sigaction(int sig, struct sigaction const *act, struct sigaction *old) {
  Sigaction_fn real = real_sigaction();
  if (!real) return -1;
  if (sig != SIGSEGV || !installed) return real(sig, act, old);
  pthread_mutex_lock(&chained_mu);
  if (old) *old = chained;
  if (act) chained = *act;
  pthread_mutex_unlock(&chained_mu);
  return 0;
}
