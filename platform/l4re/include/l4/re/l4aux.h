/* The task runtime's auxiliary block: what the program loader tells the
 * runtime of a task about itself (entry 0xF0 of its auxiliary vector). */
#pragma once

#include <l4/sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  L4RE_AUXV_AUX = 0xF0, /* value: address of the auxiliary block */
  L4RE_AUXV_ENV = 0xF1, /* value: address of the environment record */
};

typedef struct l4re_aux_t {
  char const *binary;    /* the program name */
  l4_umword_t kip_ds;    /* capability index of the KIP dataspace (0xB000) */
  l4_umword_t dbg_lvl;
  l4_umword_t ldr_flags;
} l4re_aux_t;

/* The task's auxiliary block: the one its auxiliary vector names (the
 * host's own vector, then the start-up stack its starter built), else the
 * block its starter supplied; null when there is none (a program not
 * started as a task, or a starter that asked for none). */
l4re_aux_t const *l4re_aux(void);

#ifdef __cplusplus
}
#endif
