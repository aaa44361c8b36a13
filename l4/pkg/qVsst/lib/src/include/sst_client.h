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

#ifdef __cplusplus
}
#endif
