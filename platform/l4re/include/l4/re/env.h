/* The task's environment: its standard capabilities and the table of named
 * capabilities the starter gave it. */
#pragma once

#include <l4/sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  L4RE_ENV_CAP_NAME_LEN = 16,
  /* Standard capability slots. */
  L4RE_THIS_TASK_CAP = 1UL << L4_CAP_SHIFT,
  L4RE_FACTORY_CAP = 2UL << L4_CAP_SHIFT,
  L4RE_MAIN_THREAD_CAP = 3UL << L4_CAP_SHIFT,
  L4RE_RM_CAP = 5UL << L4_CAP_SHIFT,
  L4RE_MEM_ALLOC_CAP = 7UL << L4_CAP_SHIFT,
  L4RE_LOG_CAP = 9UL << L4_CAP_SHIFT,
  L4RE_PARENT_CAP = 10UL << L4_CAP_SHIFT,
  L4RE_KIP_CAP = 11UL << L4_CAP_SHIFT,
  L4RE_SCHEDULER_CAP = 12UL << L4_CAP_SHIFT,
  L4RE_DBG_EVENTS_CAP = 13UL << L4_CAP_SHIFT,
  L4RE_FIRST_NAMED_SLOT = 14,
};

typedef struct l4re_env_cap_entry_t {
  l4_cap_idx_t cap;
  l4_umword_t flags; /* all ones ends the table */
  char name[L4RE_ENV_CAP_NAME_LEN];
} l4re_env_cap_entry_t;

typedef struct l4re_env_t {
  l4_cap_idx_t parent;
  l4_cap_idx_t rm;
  l4_cap_idx_t mem_alloc;
  l4_cap_idx_t log;
  l4_cap_idx_t main_thread;
  l4_cap_idx_t factory;
  l4_cap_idx_t scheduler;
  l4_cap_idx_t dbg_events;
  l4_umword_t first_free_cap; /* slot number */
  l4_fpage_t utcb_area;
  l4_umword_t first_free_utcb;
  l4re_env_cap_entry_t *caps;
} l4re_env_t;

l4re_env_t *l4re_env(void);

/* A name matches an entry when all its characters equal the entry's and it
 * has 16 characters or the entry's name ends there. */
l4re_env_cap_entry_t const *l4re_env_get_cap_e(char const *name, l4re_env_t const *env);
/* The named capability, or L4_INVALID_CAP. */
l4_cap_idx_t l4re_env_get_cap(char const *name);

#ifdef __cplusplus
}
#endif
