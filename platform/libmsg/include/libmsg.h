/* The announcement library of the TEE servers (host stand-in; see
 * README.md). */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Announces that the calling server has started. 0 when the gate took the
 * announcement, non-zero otherwise. */
int send_msg_2_reeagent(int a, int b);

#ifdef __cplusplus
}
#endif
