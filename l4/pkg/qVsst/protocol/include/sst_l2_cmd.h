/* The file-command record at offset 0 of a file partition's shared buffer:
 * the client writes the command and its arguments, storage request 64 asks
 * the server to carry it out, the server writes result and errno. */
#pragma once

#include <stddef.h>
#include <stdint.h>

enum sst_l2_cmd_code : uint32_t {
  SST_L2_FOPEN = 65,
  SST_L2_READ = 66,
  SST_L2_WRITE = 67,
  SST_L2_CLOSE = 68,
  SST_L2_TRUNCATE = 69,
  SST_L2_UNLINK = 70,
  SST_L2_LSEEK = 71,
  SST_L2_RENAME = 72,
  SST_L2_COPY = 73,
  SST_L2_TELL = 74,
  SST_L2_SIZE = 75,
  SST_L2_GETFLAG = 76,
  SST_L2_MKDIR = 77,
  SST_L2_RMDIR = 78,
  SST_L2_OPENDIR = 79,
  SST_L2_READDIR = 80,
  SST_L2_CLOSEDIR = 81,
  SST_L2_PROINFO_PATH = 82,
};

enum {
  SST_L2_MAX_IO = 102360,   /* bytes of one read or write command */
  SST_L2_PATH_MAX = 256,    /* bytes of one path field */
  SST_L2_DIRENT_SIZE = 280, /* one directory entry */
};

typedef struct sst_l2_cmd {
  uint32_t code;
  int32_t result;
  int32_t err;
  uint32_t unused;
  uint32_t arg[4]; /* words 4-7; command 79 answers its handle in 6-7 */
} sst_l2_cmd;

static_assert(sizeof(sst_l2_cmd) == 32, "command record");
static_assert(offsetof(sst_l2_cmd, arg) == 16, "arguments at word 4");

/* Bytes of data after the record in a buffer of shm_size bytes. */
static inline size_t sst_l2_data_room(size_t shm_size) {
  return shm_size > sizeof(sst_l2_cmd) ? shm_size - sizeof(sst_l2_cmd) : 0;
}
