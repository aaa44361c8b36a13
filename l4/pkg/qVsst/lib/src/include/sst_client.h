/* lib_sst_client: device sessions on storage partitions, RPMB block
 * transfers and the server's queries. Results are 0 on success and a
 * negative code (or the server's status) on failure. The library takes no
 * lock: a task serialises its own storage calls. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { SST_REQ_MAX = 150, SST_REQ_NAME_LEN = 32 };

typedef struct sst_req_entry {
  char name[SST_REQ_NAME_LEN]; /* cut at 32, no terminating zero then */
  uint8_t in_use;
  unsigned long dev;     /* partition gate */
  unsigned long session; /* pipe gate */
  unsigned long ds;      /* shared buffer */
  unsigned long addr;    /* where it is mapped, 0 when not */
  unsigned long size;    /* its mapped size */
} sst_req_entry;

/* Given to Sst_Open_Current_Cap_Space: a non-zero map word asks for the
 * shared buffer to be received and mapped. */
typedef struct sst_cap_space {
  uint32_t unused[3];
  uint32_t map;
} sst_cap_space;

typedef struct sst_cap_space_info {
  uint8_t level;
  uint32_t size;   /* bytes */
  uint8_t access;  /* 4 read-only, 5 read-write */
  uint32_t reserved[2];
  uint32_t blocks;
  uint32_t max_wr_blocks;
} sst_cap_space_info;

extern sst_req_entry sst_req[SST_REQ_MAX];
extern uint8_t sst_req_count;
/* Largest byte count of one RPMB transfer. */
extern uint32_t RPMB_MAX_PAGE_SIZE;

int Sst_Open(const char *name, unsigned long *dev, unsigned long *session);
int Sst_Close(unsigned long dev, unsigned long session);
int Sst_Get_Current_Cap_Space_Info(unsigned long session, sst_cap_space_info *info);
int Sst_Open_Current_Cap_Space(unsigned long session, sst_cap_space *space);
int Sst_Close_Current_Cap_Space(unsigned long session, sst_cap_space *space);
int Sst_Read_Current_Cap_Space(unsigned long session, sst_cap_space *space);
int Sst_Write_Current_Cap_Space(unsigned long session, sst_cap_space *space);

int sst_l1_write(unsigned long session, uint32_t block, const void *data, uint32_t size, uint32_t crypto);
int sst_l1_read(unsigned long session, uint32_t block, void *data, uint32_t size, uint32_t crypto);

int sst_l2_vfs_get_root_path(unsigned long session, char *path, uint32_t len);
int sst_get_huk(unsigned long session, uint8_t *key, uint32_t len);
int sst_get_rotinfo(unsigned long session, uint8_t *buf, uint32_t len);
int sst_get_km4_rotinfo(unsigned long session, uint8_t *buf, uint32_t len);
int sst_get_rpmb_vir_flag(unsigned long session, uint8_t *flag);
int sst_rpmb_set_key(unsigned long session);
int sst_rpmb_get_key_status(unsigned long session);
int sst_rpmb_system_blocks_data(unsigned long session);

/* Files of the partition named "sst_client". Failures of the normal-world
 * call return -1 (a zero handle for opendir; a non-zero result for copy,
 * rename, unlink, truncate and closedir) with its errno in the library
 * error. Paths are relative to the partition, at most 256 bytes. */
void sst_l2_init_lib(void);
int sst_l2_get_error(void);
int sst_l2_set_error(int err);
void sst_l2_clr_error(void);

int sst_l2_fopen(const char *path, int flags, int mode);
int sst_l2_read(int fd, void *buf, uint32_t count);
int sst_l2_write(int fd, const void *data, uint32_t count);
int sst_l2_lseek(int fd, int32_t offset, int whence);
int sst_l2_tell(int fd);
int sst_l2_size(int fd);
int sst_l2_getflag(int fd);
int sst_l2_truncate(int fd, uint32_t length);
int sst_l2_close(int fd);
int sst_l2_unlink(const char *path);
int sst_l2_rename(const char *from, const char *to);
int sst_l2_copy(const char *from, const char *to);
int sst_l2_mkdir(const char *path, int mode);
int sst_l2_rmdir(const char *path);
uint64_t sst_l2_opendir(const char *path);
/* Copies up to count 280-byte entries into buf; their number or -1. */
int sst_l2_readdir(uint32_t handle_lo, uint32_t handle_hi, uint32_t count, void *buf);
int sst_l2_closedir(uint32_t handle_lo, uint32_t handle_hi);
/* buf holds at least 257 bytes; the path's length (the path is
 * zero-terminated) or a negative code. */
int sst_l2_get_proinfo_path(char *buf);

/* Per-TA partitions (the loader): the TA's file partition gate into
 * file_slot and, for a non-zero rpmb_size, its RPMB partition gate into
 * rpmb_slot. Each waits for the server at most timeout_ms (1 or more) to
 * take the request and as long again for its answer. 0; -1 no
 * sst_dyn_creat; -2000 - IPC error (a server that did not answer in time
 * gives the time-out's); the server's non-zero label. */
typedef struct sst_uuid {
  uint32_t time_low;
  uint16_t time_mid;
  uint16_t time_hi_and_version;
  uint8_t clock_seq_and_node[8];
} sst_uuid;
int alloc_sst_cap(const sst_uuid *uuid, uint32_t rpmb_size, unsigned long file_slot, unsigned long rpmb_slot,
                  uint32_t timeout_ms);
void free_sst_cap(const sst_uuid *uuid, uint32_t timeout_ms);

#ifdef __cplusplus
}
#endif
