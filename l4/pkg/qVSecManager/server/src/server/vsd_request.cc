#include "vsd_request.h"

#include <l4/re/msg_string.h>
#include <stdio.h>
#include <string.h>

#include "sec_log.h"

namespace {

constexpr char kModule[] = "verify_namespace";
constexpr unsigned kUuidDigits = 32;

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

long vsd_decode_query(l4_msgtag_t tag, const l4_msg_regs_t *mr, Sec_ta_query *q) {
  if (tag.label() != kVsdLabel) return kVsdBadLabel;
  const l4_uint32_t op = tag.words() > 0 ? l4re_msg_word(mr, 0) : l4_uint32_t(kVsdOpQuery);
  if (op != kVsdOpQuery) return kVsdBadOp;

  memset(q, 0, sizeof *q);
  q->content = L4_INVALID_CAP;
  unsigned pos = 4;  // after the operation word
  // Cut to 39 bytes and terminated; a string 1 past the area is empty.
  l4re_msg_get_string(mr, tag, &pos, q->name, sizeof q->name);
  q->name_len = static_cast<uint32_t>(strlen(q->name));
  const int name_len = static_cast<int>(q->name_len);
  if (q->name_len > 0 && strncmp(q->name, "tee", 3) == 0) {
    SEC_LOG_INFO(1, "lookup ta: name '%.*s' (%d)\n", name_len, q->name, name_len);
    return 0;
  }

  // At most 32 digits, copied into a zeroed buffer: the parse never reads
  // past what string 2 holds.
  char text[kUuidDigits + 1] = {};
  const long sent = l4re_msg_get_string(mr, tag, &pos, text, sizeof text);
  if (sent < 0) {
    SEC_LOG_ERR(kModule, "lookup ta: no uuid text after name '%.*s'\n", name_len, q->name);
    return kVsdRefused;
  }
  const int len = static_cast<int>(sent < long(kUuidDigits) ? sent : long(kUuidDigits));
  SEC_LOG_INFO(1, "lookup ta: '%.*s' (%d)\n", len, text, len);
  for (int i = 0; i < len; ++i) {
    if (!is_hex_digit(text[i])) {
      SEC_LOG_ERR(kModule, "lookup ta: uuid text is not hexadecimal\n");
      return kVsdRefused;
    }
  }
  TEE_UUID &u = q->uuid;
  uint8_t *n = u.clockSeqAndNode;
  unsigned time_low = 0;
  // Fields the text does not supply stay zero.
  sscanf(text, "%08x%04hx%04hx%02hhx%02hhx%02hhx%02hhx%02hhx%02hhx%02hhx%02hhx", &time_low, &u.timeMid,
         &u.timeHiAndVersion, &n[0], &n[1], &n[2], &n[3], &n[4], &n[5], &n[6], &n[7]);
  u.timeLow = time_low;
  return 0;
}
