// The driver API a driver TA's code calls.
#pragma once

#include <l4/sys/types.h>
#include <stddef.h>

#include "drel_drv.h"
#include "qv_sys_base.h"

extern "C" {

// Allocation, region mapping and user mapping go through this table, which
// the setters switch to logging versions at the debug boot level.
typedef struct drel_op_table_t {
  // The initialiser in op_table.cc fills these entries by position, so an entry added or moved
  // here must be matched there.
  void *(*malloc)(size_t);
  void *(*realloc)(void *, size_t);
  void (*free)(void *);
  int (*mmap_region)(l4_uint64_t pa, void **va, l4_uint32_t size, l4_uint32_t flags);
  int (*unmmap_region)(void *va, l4_uint32_t size);
  int (*map_user)(void **va, l4_uint32_t client_address, l4_uint32_t size, l4_uint32_t flags);
  int (*unmap_user)(void *va);
} drel_op_table_t;
extern drel_op_table_t drel_op_table;

// Region flags of drel_mmap_region.
enum {
  // No mapping flag stands behind this bit: asking for it logs a message, and the region is still
  // mapped from the other flags.
  DREL_MAP_EXECUTABLE = 0x04,
};

// {seconds, milliseconds} of the kernel clock.
typedef struct drel_time {
  l4_uint32_t seconds;
  l4_uint32_t millis;
} drel_time;

void *drel_malloc(size_t size);
void *drel_realloc(void *p, size_t size);
void drel_free(void *p);
// Swaps the three allocation entries together and returns 0. Blocks allocated before the switch
// can still be freed after it, since both versions use the C library's heap.
int drel_set_mem_op_debug_mode(void);
void *drel_malloc_debug(size_t size);
void *drel_realloc_debug(void *p, size_t size);
void drel_free_debug(void *p);

int drel_continuous_mem_alloc(l4_uint32_t size, void **va, l4_uint64_t *pa);
int drel_continuous_mem_free(void *va);
extern l4_cap_idx_t phys_mem_cap;

void drel_clean_dcache_all(void);
void drel_clean_invalidate_dcache_all(void);
void drel_clean_dcache_range(l4_addr_t va, l4_uint32_t size);
void drel_clean_invalidate_dcache_range(l4_addr_t va, l4_uint32_t size);
int drel_smc_call(qv_sys_smc_regs *regs);

void drel_msleep(l4_uint32_t ms);
drel_time *drel_get_system_time(drel_time *out);
l4_uint64_t drel_drv_get_cntvct(void);
l4_uint32_t drel_drv_get_cntfrq(void);

char *drel_strncpy(char *dst, const char *src, size_t n);
size_t drel_strlen(const char *s);
void *drel_memcpy(void *dst, const void *src, size_t n);
void *drel_memset(void *dst, int c, size_t n);

int drel_mmap_region(l4_uint64_t pa, void **va, l4_uint32_t size, l4_uint32_t flags);
// The unmapping goes by address; size is just logged by the debug version.
int drel_unmmap_region(void *va, l4_uint32_t size);
int drel_set_mmap_region_debug_mode(void);
int drel_mmap_region_release(l4_uint64_t pa, void **va, l4_uint32_t size, l4_uint32_t flags);
int drel_unmmap_region_release(void *va, l4_uint32_t size);
int drel_mmap_region_debug(l4_uint64_t pa, void **va, l4_uint32_t size, l4_uint32_t flags);
int drel_unmmap_region_debug(void *va, l4_uint32_t size);

void *drel_get_ree_shared_msg(void);
void *get_dci_buf(void);
int drel_notify_ree(void);

void drel_trace_start(drel_drv_desc *module);
void drel_trace_end(void);
// The value the last trace line printed.
extern l4_uint64_t drel_trace_time;
int drel_printf_va(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int keld_boot_level(void);
Driver_session *get_current_driver_session(void);

// Interrupts.
typedef int (*drel_irq_handler_t)(l4_uint32_t irq, void *data);
// Binds one interrupt at a time. A call while one is bound changes just the timeout and returns 0,
// keeping the first handler. The handler returns 0 to count a completion for
// drel_wait_for_irq_complete; any other result is logged and wakes nobody. A timeout_ms of 0
// becomes 500 at the first wait.
int drel_request_irq(l4_uint32_t irq, drel_irq_handler_t handler, l4_uint32_t value,
                     l4_uint32_t timeout_ms, void *data);
// Returns 0 when nothing is bound, otherwise the result of set_irq_state for state 2. Completions
// not yet waited for are dropped.
int drel_free_irq(l4_uint32_t irq);
// 0 means one completion was taken, -2 a timeout, -3 no bound interrupt or no valid handler
// thread.
int drel_wait_for_irq_complete(void);

struct l4irq_t;
struct l4irq_t *request_irq(l4_uint32_t irq, void (*isr)(void *), void *data, unsigned mode);
void release_irq(struct l4irq_t *handle, l4_uint32_t irq);
// state must be 1 to 3. Returns 1 for a bad state or a missing capability, 2 for a failed call,
// else the 32-bit reply.
int set_irq_state(l4_uint32_t irq, l4_uint32_t state, l4_uint32_t value);

// User mapping of the current session's client TA.
int drel_map_user(void **va, l4_uint32_t client_address, l4_uint32_t size, l4_uint32_t flags);
int drel_unmap_user(void *va);
int drel_set_map_user_debug_mode(void);
int drel_map_user_release(void **va, l4_uint32_t client_address, l4_uint32_t size,
                          l4_uint32_t flags);
int drel_unmap_user_release(void *va);
int drel_map_user_debug(void **va, l4_uint32_t client_address, l4_uint32_t size, l4_uint32_t flags);
int drel_unmap_user_debug(void *va);

}  // extern "C"
