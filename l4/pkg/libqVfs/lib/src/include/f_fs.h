/* libqVfs set-up, key queries and the stdio-like layer f_f*. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Longest capability name f_init_fs takes. */
#define F_SST_NAME_MAX 31

/* 0 ready, 1 no such capability, -2 name too long, -4 cipher not started.
 * NULL: "sst_client". */
int f_init_fs(const char *name);
void f_fs_constructor(void);
int f_close_fs(void);
int fs_init_private(const char *name);
int fs_close_private(void);

/* 0; -22 NULL buffer or a length other than 32 / 48 / 96; -1 otherwise. */
int l2_get_huk_by_name(const char *name, unsigned char *buf, uint32_t len);
int l2_get_huk(unsigned char *buf, uint32_t len);
int l2_get_rotinfo_by_name(const char *name, unsigned char *buf, uint32_t len);
int l2_get_rotinfo(unsigned char *buf, uint32_t len);
int l2_get_km4_rotinfo_by_name(const char *name, unsigned char *buf, uint32_t len);
int l2_get_km4_rotinfo(unsigned char *buf, uint32_t len);

/* A stream handle: a heap cell holding a descriptor. */
typedef struct f_file {
  int32_t fd;
} F_FILE;

F_FILE *f_fopen(const char *path, const char *mode);
int f_fclose(F_FILE *h);
/* Bytes (not items) read, or -1. */
int f_fread(void *buf, size_t size, size_t count, F_FILE *h);
int f_fwrite(const void *buf, size_t size, size_t count, F_FILE *h);
int f_fseek(F_FILE *h, int offset, int whence);
int f_ftell(F_FILE *h);
int f_fgetc(F_FILE *h);
char *f_fgets(char *buf, int size, F_FILE *h);
int f_feof(F_FILE *h);
int f_fputs(const char *text, F_FILE *h);
int f_fflush(F_FILE *h);
int f_ferror(F_FILE *h);

#ifdef __cplusplus
}
#endif
