// prog06_stand_in CAP RECORD [RESULT]: serves the gate CAP of its
// capability table; appends each call's first four words to RECORD, one
// line "w0 w1 w2 w3" in hex, and answers with label RESULT (default 0).
// Once it serves it announces itself as a started service (libmsg) when
// it has a TZ_msg capability. Runs until it is stopped.
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <l4/sys/ipc_gate.h>
#include <libmsg.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
  if (argc < 3) return 64;
  long result = argc >= 4 ? std::strtol(argv[3], nullptr, 0) : 0;
  l4_cap_idx_t gate = l4re_env_get_cap(argv[1]);
  if (l4_is_invalid_cap(gate)) return 2;
  if (l4_error(l4_ipc_gate_bind_thread(gate, L4RE_MAIN_THREAD_CAP, 0x10)) < 0) return 3;
  if (l4_is_valid_cap(l4re_env_get_cap("TZ_msg")) && send_msg_2_reeagent(1, 0) != 0) return 4;
  l4_utcb_t *u = l4_utcb();
  l4_umword_t *mr = u->mrs.mr;
  l4_umword_t label = 0;
  l4_msgtag_t tag = l4_ipc_wait(u, &label, L4_IPC_NEVER);
  for (;;) {
    if (tag.has_error()) {
      tag = l4_ipc_wait(u, &label, L4_IPC_NEVER);
      continue;
    }
    l4_umword_t w[4] = {0, 0, 0, 0};
    for (unsigned i = 0; i < 4 && i < tag.words(); ++i) w[i] = mr[i];
    // Written and closed before the answer: once the caller has it, the
    // line is in the file.
    if (FILE *f = std::fopen(argv[2], "a")) {
      std::fprintf(f, "%#lx %#lx %#lx %#lx\n", (unsigned long)w[0], (unsigned long)w[1], (unsigned long)w[2],
                   (unsigned long)w[3]);
      std::fclose(f);
    }
    tag = l4_ipc_reply_and_wait(u, l4_msgtag(result, 0, 0, 0), &label, L4_IPC_SEND_TIMEOUT_0);
  }
}
