/* The exception text the signal back end leaves for a task's own
 * SIGSEGV handler: before that handler runs, the back end writes one line
 * describing the fault into excepbuf (NUL-terminated). A handler installed
 * with sigaction is chained behind the back end's. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum { EXCEPBUF_SIZE = 512 };

extern char excepbuf[EXCEPBUF_SIZE];

#ifdef __cplusplus
}
#endif
