/* Counting semaphores kept by the TZ_sem service. Tasks that create the
 * same name share one semaphore; an empty name makes a private one, which
 * only its creator and the tasks it lets in (qv_grant_sem) use. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Wait without limit. */
#define QV_SEM_WAIT_FOREVER 0xFFFFFFFFUL

/* Creates or opens the semaphore name (a = 1, b = 1 make a free lock) and
 * stores its identifier. Returns the service's status (0 or more on
 * success); -1 for a null argument, a name longer than 236 characters or
 * no usable TZ_sem; -2 on an IPC failure or refusal. */
int qv_cre_sem(unsigned long *id, int a, int b, const char *name);
/* Takes count units, asking again every 10 ms while they are not available
 * (at most timeout_ms / 10 attempts, at least one). 0 taken, the last
 * refusal after the time-out, 3 (no such semaphore) or a negative refusal
 * of the request at once, -1 no TZ_sem, -2 IPC failure or refusal. */
int qv_wai_sem(unsigned long id, int count, unsigned long timeout_ms);
/* Gives count units back: the service's result, -1 or -2. */
int qv_sig_sem(unsigned long id, int count);
/* Deletes the semaphore: the service's result, -1 or -2. */
int qv_del_sem(unsigned long id);
/* Lets the task (as <l4/host/caller_task.h> names it) use the private
 * semaphore id, which this task made, until that task ends: the service's
 * result (0, or -1 not this task's private semaphore), -1 or -2. */
int qv_grant_sem(unsigned long id, long task);

#ifdef __cplusplus
}
#endif
