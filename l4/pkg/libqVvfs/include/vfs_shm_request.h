/* The normal world's file page (vfs_shm_request): one file-system request
 * and its answer, 32-bit little-endian words, the payload from byte 4096.
 * Written by the TEE's file client and read by the normal world's agent;
 * both go through these helpers. */
#pragma once

#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

enum vfs_command {
  VFS_CMD_OPEN = 17,
  VFS_CMD_READ = 18,
  VFS_CMD_WRITE = 19,
  VFS_CMD_IOCTL = 20,
  VFS_CMD_CLOSE = 21,
  VFS_CMD_FTRUNCATE = 22,
  VFS_CMD_UNLINK = 23,
  VFS_CMD_LSEEK = 24,
  VFS_CMD_RENAME = 25,
  VFS_CMD_COPY = 26,
  VFS_CMD_MKDIR = 33,
  VFS_CMD_RMDIR = 34,
  VFS_CMD_OPENDIR = 35,
  VFS_CMD_READDIR = 36,
  VFS_CMD_CLOSEDIR = 37,
  VFS_CMD_SETPROP = 49,
  VFS_CMD_GETPROP = 50,
};

enum {
  /* Word 0: the command; on return the result, or minus the errno. */
  VFS_WORD_COMMAND = 0,
  VFS_WORD_RESULT = 0,
  /* Word 1: the request length; an open directory's answer puts the high
   * word of its 64-bit handle there. */
  VFS_WORD_LENGTH = 1,
  VFS_WORD_HANDLE_HIGH = 1,
  VFS_WORD_ARG2 = 2,
  VFS_WORD_ARG3 = 3,
  VFS_WORD_ARG4 = 4,

  VFS_PAYLOAD = 4096,
  /* The most one read or write request moves. */
  VFS_CHUNK = 512000,
  /* The smallest page that holds a full chunk. */
  VFS_PAGE_MIN = VFS_PAYLOAD + VFS_CHUNK,
  /* Request lengths other than 4096 plus the payload. */
  VFS_LENGTH_SHORT = 24,           /* read directory, close directory */
  VFS_LENGTH_IOCTL = VFS_PAYLOAD + 512,
  /* One directory entry as the agent lays it out. */
  VFS_DIRENT_SIZE = 280,
};

/* The ioctl request numbers whose argument differs from {len, data}. */
enum {
  VFS_IOCTL_WORD_A = 7,    /* the answer word goes into the u32 argument */
  VFS_IOCTL_WORD_B = 8,
  VFS_IOCTL_RECORD16 = 80, /* the 16-byte answer replaces the record */
  VFS_IOCTL_LEN_ONLY = 117,/* only len travels; the answer word replaces it */
  VFS_IOCTL_RECORD16_SIZE = 16,
};

/* The page's words are little-endian and the helpers copy them as they are. */
#ifdef __cplusplus
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian page words");
#else
_Static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian page words");
#endif

/* A directory entry as the normal world lays it out: its 64-bit dirent,
 * copied to the caller unchanged. */
struct vfs_dirent {
  uint64_t d_ino;
  int64_t d_off;
  uint16_t d_reclen;
  uint8_t d_type;
  char d_name[256];
  uint8_t pad[5];
};
#ifdef __cplusplus
static_assert(sizeof(struct vfs_dirent) == VFS_DIRENT_SIZE, "directory entry size");
static_assert(__builtin_offsetof(struct vfs_dirent, d_name) == 19, "name offset");
#else
_Static_assert(sizeof(struct vfs_dirent) == VFS_DIRENT_SIZE, "directory entry size");
#endif

static inline uint32_t vfs_get_word(const volatile void *page, unsigned i) {
  uint32_t v;
  memcpy(&v, (const void *)((const volatile uint8_t *)page + 4 * i), 4);
  return v;
}
static inline void vfs_set_word(volatile void *page, unsigned i, uint32_t v) {
  memcpy((void *)((volatile uint8_t *)page + 4 * i), &v, 4);
}
static inline uint8_t *vfs_payload(void *page) { return (uint8_t *)page + VFS_PAYLOAD; }

#ifdef __cplusplus
}
#endif
