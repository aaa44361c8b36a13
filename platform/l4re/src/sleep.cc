#include <l4/sys/ipc.h>
#include <l4/util/util.h>

extern "C" {

l4_timeout_s l4util_micros2l4to(unsigned int us) {
  if (us == 0) return L4_IPC_TIMEOUT_0;
  unsigned e = 0;
  unsigned long long m = us;
  // Round up so the time-out is never shorter than asked.
  while (m > 0x3FF) {
    m = (m + 1) >> 1;
    ++e;
  }
  return l4_timeout_rel(unsigned(m), e);
}

void l4_sleep(int ms) {
  if (ms < 0) {
    l4_ipc_sleep(L4_IPC_NEVER);
    return;
  }
  l4_usleep(ms * 1000);
}

void l4_usleep(int us) {
  if (us <= 0) return;
  l4_ipc_sleep(l4_timeout(L4_IPC_TIMEOUT_NEVER, l4util_micros2l4to(unsigned(us))));
}

}  // extern "C"
