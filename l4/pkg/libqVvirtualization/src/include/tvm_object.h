/* The tvm object interface of libtaskvm: tasks (pd), threads (ec), the
 * scheduler (sc), IPC gates (pt), interrupt objects (sg) and dataspaces
 * (ds), named by capability selectors (slot << 12; bit 0x800 marks an
 * invalid one). Every call returns 0 or a negative code. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define TVM_INVALID_SEL 0xFFFFF800UL
#define TVM_OWN_TASK_SEL 0x1000UL

/* tvm_create_ds flags. */
enum {
  TVM_DS_ALLOC = 0x1, /* allocate fresh memory (else attach the given dataspace) */
  TVM_DS_SERVE = 0x2, /* with TVM_DS_ALLOC: serve [address, address + size) */
};

/* One row of a sub-task's capability table (76 bytes). */
enum {
  CAP_INFO_MEM_QUOTA = 0, /* mem_size is the sub-task's memory quota */
  CAP_INFO_NO_CAP = 1,    /* a row that names no capability */
  CAP_INFO_NAMED = 2,     /* this and higher: cap_sel is the capability of name */
};
typedef struct cap_info {
  char name[64]; /* zero-terminated */
  unsigned char type;
  unsigned char unused[3];
  unsigned int cap_sel;
  unsigned int mem_size;
} cap_info;
#ifdef __cplusplus
static_assert(sizeof(cap_info) == 76, "cap_info row");
static_assert(__builtin_offsetof(cap_info, type) == 64, "cap_info type");
static_assert(__builtin_offsetof(cap_info, cap_sel) == 68, "cap_info selector");
static_assert(__builtin_offsetof(cap_info, mem_size) == 72, "cap_info size");
#endif

/* 0 when the selector names a capability of this task, else -3. */
int tvm_lookup(unsigned long sel);
/* Deletes the capability from task and frees its slot here. 0. */
int tvm_revoke(unsigned long sel, unsigned long task);
/* Finds a capability by name: "Current_PD", "Main_EC", "Scheduler", the
 * initial capability table, then the task's capability provider (answers
 * kept for later calls). 0; -3 not found (*sel = invalid); -4 null. */
#ifdef __cplusplus
int tvm_get(unsigned long *sel, const char *name, unsigned long unused = 0);
#else
int tvm_get(unsigned long *sel, const char *name, unsigned long unused);
#endif
/* A new gate bound to thread with gate label label << 2. 0; -3 invalid
 * thread or creation failed; -4 null result. */
int tvm_create_pt(unsigned long *pt, unsigned long unused, unsigned long ec, unsigned long label);
/* Binds gate pt to thread ec with label << 2. 0; -32 invalid thread; -34
 * bind failed. */
int tvm_pt_ctrl(unsigned long pt, unsigned long ec, unsigned long label);
/* A new interrupt object attached to ec with label 0xDEAD. 0; -4 null
 * result; -31 invalid task; -32 invalid thread; -3 no slot or creation
 * failed; -7 attach failed. */
int tvm_create_sg(unsigned long *sg, unsigned long pd, unsigned long ec);
/* Waits for the next message to a gate of the calling thread; it stays in
 * the register area. Arguments are accepted and not used. 0; -7 IPC
 * error. */
#ifdef __cplusplus
int tvm_ec_ctrl(...);
#else
int tvm_ec_ctrl();
#endif
/* Runs ec on the environment's scheduler with priority param & 0xFF and
 * quantum param >> 12. 0; -33 not the environment's scheduler; -7
 * refused. */
int tvm_sc_ctrl(unsigned long sc, unsigned long ec, unsigned long param);
/* Attaches (flags 0), allocates (TVM_DS_ALLOC) or serves (TVM_DS_ALLOC |
 * TVM_DS_SERVE: [*addr, *addr + *size), which must be memory this task
 * attached from a dataspace to reach another task) memory as a dataspace. 0; -3 invalid dataspace; -4 null
 * pointer; -7 failure. */
int tvm_create_ds(unsigned long *ds, unsigned long unused, unsigned long *addr, unsigned long *size,
                  unsigned char flags);
/* Releases a dataspace attached at addr: mode 0 one that another task owns,
 * non-zero one of this task (a served range: its gate is deleted for every
 * holder; addr must only be non-zero); further arguments are not used. 0; -3 detach
 * or free failed; -4 address 0. */
int tvm_ds_ctrl(unsigned long ds, unsigned long addr, unsigned long mode, ...);
/* Starts fn(NULL) as a new thread, on [stack, stack + stack_size) when
 * stack is not null (the size is ignored without a stack), and stores its
 * capability. 0; -4 null result or the stack was refused; -7 the thread
 * could not be created. */
int tvm_create_ec(unsigned long *ec, unsigned long unused, void *(*fn)(void *), void *stack,
                  unsigned long stack_size);
/* Starting a task from a capability table is not supported: -4 null
 * pointer or count 0; -7 otherwise. */
int tvm_create_pd(unsigned long *pd, unsigned long unused, cap_info *caps, unsigned long count);

#ifdef __cplusplus
}
#endif
