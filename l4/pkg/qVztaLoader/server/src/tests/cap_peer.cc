// Reads its own capability table from slot 14 on: for each valid slot it
// calls the capability once and writes "slot label" to the file argv[1],
// so a test can tell which object sits in which slot.
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <l4/sys/task.h>
#include <stdio.h>

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  FILE *out = fopen(argv[1], "w");
  if (!out) return 3;
  for (unsigned slot = 14; slot < 64; ++slot) {
    l4_cap_idx_t cap = slot << L4_CAP_SHIFT;
    if (l4_task_cap_valid(L4RE_THIS_TASK_CAP, cap).label() != 1) break;
    l4_utcb_mr()->mr[0] = 0;
    // A bounded wait: a gate nobody serves answers with a time-out.
    l4_timeout_t one_second = l4_timeout(L4_IPC_TIMEOUT_NEVER, l4_timeout_rel(1, 20));
    l4_msgtag_t t = l4_ipc_call(cap, l4_utcb(), l4_msgtag(0, 1, 0, 0), one_second);
    fprintf(out, "%u %ld\n", slot, l4_error(t));
  }
  fclose(out);
  return 0;
}
