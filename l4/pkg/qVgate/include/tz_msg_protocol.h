/* TZ_msg, the gate's start-up service: words relayed to the gate's main
 * thread during its start-up phases, and a monitor call selector. One
 * 32-bit operation word, answered with one word 0 (label 0). */
#pragma once

enum tz_msg_op {
  TZ_MSG_OP_PASS_WORD = 0x41,          /* next word: relayed as it is */
  TZ_MSG_OP_SERVICE_STARTED = 0x42,    /* relays 0 */
  TZ_MSG_OP_CORE_SERVICES_DONE = 0x43, /* relays 0xAA55 */
  TZ_MSG_OP_CORE_TEE_DONE = 0x44,      /* relays 0x55AA */
  TZ_MSG_OP_SMC_SELECT = 0x45,         /* next word 0 or 1: monitor call */
};

enum {
  START_MARK_SERVICE_STARTED = 0,
  START_MARK_CORE_SERVICES_DONE = 0xAA55,
  START_MARK_CORE_TEE_DONE = 0x55AA,
};
