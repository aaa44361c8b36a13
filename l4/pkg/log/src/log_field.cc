#include "log_field.h"

#include <l4/sys/ipc.h>
#include <l4/sys/task.h>
#include <string.h>

#include "base64.h"

void log_encrypt_field(char const *plain, size_t n, char *out, size_t room) {
  unsigned char result[256];
  char text[256];
  memset(result, 0, sizeof(result));
  memset(text, 0, sizeof(text));
  if (n > 189) n = 189;  // keeps the base64 text inside its 256-byte area

  // A log call in the middle of composing a message must not disturb it.
  l4_msg_regs_t *mr = l4_utcb_mr();
  l4_umword_t saved[5];
  memcpy(saved, mr->mr, sizeof(saved));
  mr->mr[0] = L4_TASK_LOG_ENCRYPT_OP;
  mr->mr[1] = reinterpret_cast<l4_umword_t>(plain);
  mr->mr[2] = n;
  mr->mr[3] = reinterpret_cast<l4_umword_t>(result);
  mr->mr[4] = n;
  l4_ipc_call(L4_BASE_TASK_CAP, l4_utcb(), l4_msgtag(L4_PROTO_TASK, 5, 0, 0), L4_IPC_NEVER);
  memcpy(mr->mr, saved, sizeof(saved));

  size_t m = log_base64_encode(result, n, text);
  if (room < 4) return;
  size_t take = room <= m + 4 ? room - 4 : m;
  out[0] = '{';
  out[1] = '#';
  memcpy(out + 2, text, take);
  out[2 + take] = '#';
  out[3 + take] = '}';
}
