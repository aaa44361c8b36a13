/* Requests of the normal-world stand-in's control gate "nw_control" (label
 * 0, 32-bit words), by which tests steer what the normal world does. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum nw_control_op {
  /* size: the agent announces its file page with this size word (0: the
   * whole page); from then TZ_vfs operation 1 answers it. Answer 0. */
  NW_CTL_ANNOUNCE = 1,
  /* label, seconds, microseconds: the next TZ_reetime request is answered
   * with these instead of the host's clock. Answer 0. */
  NW_CTL_TIME_ANSWER = 2,
  /* Answer: file requests carried out, time requests taken, the last time
   * mode (low, high word of its 64-bit form). */
  NW_CTL_STATS = 3,
  /* The stand-in ends when the next TZ_reetime request arrives, without
   * answering it (the normal world going away). Answer 0. */
  NW_CTL_END_AT_TIME = 4,
  /* result [command skip [refuse]]: the agent carries out the next file
   * request and then answers this result word instead of its own (a faulty
   * normal world). With command (17 open, 19 write, ...; 0 any) and skip:
   * the request is the next of that command after skipping that many of
   * it. With refuse not 0, the request is not carried out at all, only
   * answered (a normal world refusing it). Answer 0. */
  NW_CTL_FORCE_RESULT = 5,
  /* Answers 0 once the normal world's driver has brought the TEE up (its
   * command 0x42 came back); the stand-in is up from the start. -5 when
   * that did not happen within 60 s. */
  NW_CTL_WAIT_READY = 6,
  /* Driver only: queue (1 or 3), then command, sub-command, argument 1, 2
   * and 3, each as two words (low, high): the driver posts the entry and
   * raises the gate's interrupt. Queue 1: the answer is the echo's
   * command, sub-command and arguments 1-3 as ten words (the echo is
   * matched by its handle), or -5 when none came within 30 s. Queue 3:
   * answer 0 at once. -22 for another queue. */
  NW_CTL_POST = 7,
  /* Driver only: queue (1-3), capacity (low, high), write index (low,
   * high): the header is overwritten with these (a hostile normal world)
   * and the gate's interrupt raised. Answer 0. */
  NW_CTL_SET_HEADER = 8,
  /* Driver only: the headers are written again from the driver's own
   * state. Answer 0. */
  NW_CTL_RESTORE_HEADERS = 9,
  /* Driver only: pool address (low, high), size: the driver takes that
   * normal-world memory as its parameter pool and registers it with the
   * TEE (command 0x43 sub-command 2). Answer 0, or -5 without an echo. */
  NW_CTL_REGISTER_POOL = 10,
  /* Driver only: cmd, func, session: the driver writes a client message
   * record at the start of the pool (the result pre-filled with
   * 0xFFFF0000) and posts it as NW_CTL_CLIENT_MESSAGE does; the answer is
   * the record's result, result origin and session. -22 without a pool,
   * -5 without an echo. One caller at a time: the record's place is
   * fixed. */
  NW_CTL_CLIENT_CALL = 11,
  /* Driver only: a queue-1 entry, then a queue-3 entry, each as for
   * NW_CTL_POST (ten words): the driver writes both (queue 3 first, so
   * no earlier wake-up can see the queue-1 entry alone) and raises the
   * gate's interrupt once. The answer is the queue-1 entry's echo, as for
   * NW_CTL_POST. */
  NW_CTL_POST_BOTH = 12,
  /* fault, argument: arms a fault of the RPMB device (Rpmb_fault in
   * rpmb_emulator.h; 0 disarms them all). Answer 0, -22 for an unknown
   * fault or a run without the device. */
  NW_CTL_RPMB_FAULT = 13,
  /* Driver only: address (low, high), size: the client message its caller
   * wrote at that address of the pool is posted (0x43 sub-command 0).
   * While the TEE answers it busy (result 0xFFFF000D, origin 3: not
   * carried out) the driver writes the record's head back as the caller
   * wrote it and posts it again once another request has come back, at
   * the latest after 1 s, until its client is marked gone (then the busy
   * answer is the caller's). The driver owns the record's
   * cancel_id: each sending's sequence. Answer 0 once the TEE has
   * answered (the results are in the record), -22 when the message does
   * not lie in the pool, -5 when it was not carried out and never will
   * be (no echo within the give-up time, and withdrawn before the TEE
   * took it). */
  NW_CTL_CLIENT_MESSAGE = 14,
  /* Driver only: answer one capability, a channel of the caller's own: a
   * gate that takes every request of "nw_control" and is served by a
   * thread of its own, so that calls on different channels run at the
   * same time (each thread of a client has its own, as each context of a
   * real driver). At most 16; -12 after that. */
  NW_CTL_OPEN_CHANNEL = 15,
  /* Driver only: n: answers 0 once the TEE has answered n of the client
   * messages the driver posted for its clients busy (counted since the
   * driver started), -5 when that did not happen within 60 s. */
  NW_CTL_WAIT_BUSY = 16,
  /* Driver only: answers the number of client messages the TEE answered
   * busy since the driver started (low word). */
  NW_CTL_BUSY_COUNT = 17,
  /* Driver only: n: answers 0 once n of the client messages the driver
   * posted for its clients have gone without an echo past its give-up time
   * (withdrawn, or waited on further because the TEE had taken them),
   * counted since the driver started, with one word: how many have (n 0
   * answers at once); -5 when that did not happen within 60 s. */
  NW_CTL_WAIT_OVERDUE = 18,
};

#ifdef __cplusplus
}
#endif
