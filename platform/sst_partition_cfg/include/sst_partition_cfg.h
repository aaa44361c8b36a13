/* The storage server's partition table (host stand-in; see README.md). */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* One row: zero-terminated text fields at fixed offsets. */
enum {
  SST_ROW_SIZE = 100,
  SST_ROW_NAME = 0,     /* at most 31 characters */
  SST_ROW_KIND = 32,    /* "rpmb", "vfs" */
  SST_ROW_BLKSIZE = 44, /* hexadecimal, no prefix */
  SST_ROW_START = 60,
  SST_ROW_COUNT = 76,
  SST_ROW_ACCESS = 92,  /* "ro", "rw" */
};

/* Reads the table; 0 when it is ready. */
int sst_partition_parse_file_init(void);
/* Fills the next row into row (SST_ROW_SIZE bytes, zeroed by the caller):
 * 1, or 0 when there are no more rows. */
int sst_partition_polling_file_row(char *row);
/* Releases the reader. */
void sst_partition_parse_file_free(void);

#ifdef __cplusplus
}
#endif
