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
  /* result: the agent carries out the next file request and then answers
   * this result word instead of its own (a faulty normal world). Answer 0. */
  NW_CTL_FORCE_RESULT = 5,
  /* Answers 0 once the normal world's driver has brought the TEE up (its
   * command 0x42 came back); the stand-in is up from the start. -5 when
   * that did not happen within 60 s. */
  NW_CTL_WAIT_READY = 6,
};

#ifdef __cplusplus
}
#endif
