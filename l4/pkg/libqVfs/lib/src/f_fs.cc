// Set-up of the library (the load-time constructor, f_init_fs), the key
// and root-of-trust queries, and the stdio-like layer f_f*.
#include "f_fs.h"

#include <errno.h>
#include <l4/re/env.h>
#include <l4/sys/task.h>
#include <sst_client.h>
#include <stdlib.h>
#include <string.h>

#include "f_file_cipher.h"
#include "fs_vfs.h"
#include "vfs_log.h"

#define ERR(fmt, ...) VFS_ERR("f_fs", fmt, ##__VA_ARGS__)

namespace {

char sst_name[32];
// Filled by fs_init_private.
char root_path[257];

// A query on the partition behind name: over the task's session on it when
// one is open (a partition takes one session at a time), else over a
// session of its own. The query's result, or -1 when no session could be
// had or ended.
template <typename Query>
int on_partition(const char *name, Query query) {
  // A session found here belongs to its table entry, so it is used and left open.
  for (sst_req_entry const &e : sst_req)
    if (e.in_use && strncmp(e.name, name, sizeof e.name) == 0) return query(e.session);
  unsigned long dev = 0, session = 0;
  int r = Sst_Open(name, &dev, &session);
  if (r != 0) {
    ERR("Cannot connect to sst-server. result=%d", r);
    return -1;
  }
  sst_cap_space space = {{0, 0, 0}, 0};
  r = Sst_Open_Current_Cap_Space(session, &space);
  if (r != 0) {
    ERR("Cannot open current cap to sst-server. result=%d", r);
    // From here on each failure also closes the session, which would otherwise keep the partition
    // occupied.
    Sst_Close(dev, session);
    return -1;
  }
  // Held until both closes are done: if either fails, the caller gets -1 even though the query may
  // have succeeded and filled its buffer.
  int result = query(session);
  r = Sst_Close_Current_Cap_Space(session, &space);
  if (r != 0) {
    ERR("Cannot close current cap of sst-server. result=%d", r);
    Sst_Close(dev, session);
    return -1;
  }
  r = Sst_Close(dev, session);
  if (r != 0) {
    ERR("Cannot disconnect sst-server. result=%d", r);
    return -1;
  }
  return result;
}

// The handle's descriptor, or -1 with EBADF for a null handle. Callers test h itself afterwards
// and rely on the error set here.
int descriptor(F_FILE *h) {
  if (!h) {
    f_set_error(EBADF);
    return -1;
  }
  return h->fd;
}

}  // namespace

extern "C" {

// Fetches the 32-byte key that file_cipher_init uses for the file cipher. Returns 0, -22 for a
// null buffer or wrong length, and -1 for a null name or any failure on the partition; the
// detailed code goes only to the log.
int l2_get_huk_by_name(const char *name, unsigned char *buf, uint32_t len) {
  if (!buf) {
    ERR("HUK buffer is NULL!");
    return -22;
  }
  if (len != 32) {
    ERR("HUK buffer length MUST be 32.");
    return -22;
  }
  if (!name) return -1;
  return on_partition(name, [&](unsigned long s) {
    int r = sst_get_huk(s, buf, len);
    if (r == 0) return 0;
    ERR("Failed to get HUK. return=%d", r);
    return -1;
  });
}

int l2_get_huk(unsigned char *buf, uint32_t len) { return l2_get_huk_by_name("sst_client", buf, len); }

// Same scheme as l2_get_huk_by_name, for exactly 48 bytes.
int l2_get_rotinfo_by_name(const char *name, unsigned char *buf, uint32_t len) {
  if (!buf || len != 48) {
    ERR("buffer is NULL or its length is not 48.");
    return -22;
  }
  if (!name) return -1;
  return on_partition(name, [&](unsigned long s) {
    int r = sst_get_rotinfo(s, buf, len);
    if (r == 0) return 0;
    ERR("get rot info failed, %d.", r);
    return -1;
  });
}

int l2_get_rotinfo(unsigned char *buf, uint32_t len) { return l2_get_rotinfo_by_name("sst_client", buf, len); }

// Same scheme again, for exactly 96 bytes.
int l2_get_km4_rotinfo_by_name(const char *name, unsigned char *buf, uint32_t len) {
  if (!buf) {
    ERR("buffer is NULL!");
    return -22;
  }
  if (len != 96) {
    ERR("km4 rot info buffer size %d!=96", int(len));
    return -22;
  }
  if (!name) return -1;
  return on_partition(name, [&](unsigned long s) {
    int r = sst_get_km4_rotinfo(s, buf, len);
    if (r == 0) return 0;
    ERR("get rot info failed, %d.", r);
    return -1;
  });
}

int l2_get_km4_rotinfo(unsigned char *buf, uint32_t len) {
  return l2_get_km4_rotinfo_by_name("sst_client", buf, len);
}

// Fetches the partition's root path into root_path; a null name means "sst_client". The session is
// held only for the query unless the task already had one open.
int fs_init_private(const char *name) {
  if (!name) name = "sst_client";
  int r = on_partition(name, [](unsigned long s) {
    // Cleared first so that no tail of a longer earlier path is left behind.
    memset(root_path, 0, sizeof root_path);
    int q = sst_l2_vfs_get_root_path(s, root_path, sizeof root_path);
    if (q != 0) {
      ERR("Cannot get the vfs root path. result=%d", q);
      return -1;
    }
    VFS_LOG(1, "Get VFS root path is '%s'.", root_path);
    return 0;
  });
  if (r != 0) {
    ERR("Cannot get VFS's root directory. result=%d", r);
    return -1;
  }
  VFS_LOG(3, "Initialize the VFS SST OK.");
  return 0;
}

int fs_close_private(void) { return 0; }
int f_close_fs(void) { return 0; }

// Finds the capability called name, checks it and keys the file cipher through it. Returns 0 when
// ready, 1 when the task has no such valid capability, -2 for a name that is too long and -4 when
// the cipher could not be keyed. The constructor logs 1 as a matter of configuration, not as an
// error.
int f_init_fs(const char *name) {
  memset(sst_name, 0, sizeof sst_name);
  if (name) {
    // Looking one byte past the limit is enough to tell a name that fits from one that is too
    // long, without scanning the rest.
    if (strnlen(name, F_SST_NAME_MAX + 1) > F_SST_NAME_MAX) {
      ERR("Input sst name is TOO long( > %d).", F_SST_NAME_MAX);
      return -2;
    }
    strncpy(sst_name, name, F_SST_NAME_MAX);
  } else {
    strcpy(sst_name, "sst_client");
  }
  l4re_env_cap_entry_t const *e = l4re_env_get_cap_e(sst_name, l4re_env());
  if (!e || l4_is_invalid_cap(e->cap)) {
    VFS_LOG(2, "Capability %s is NOT valid!", sst_name);
    VFS_LOG(2, "There is no client named %s.", sst_name);
    return 1;
  }
  // An entry in the environment only names a slot; the kernel is asked whether a valid capability
  // is in it.
  l4_msgtag_t valid = l4_task_cap_valid(L4RE_THIS_TASK_CAP, e->cap);
  if (l4_msgtag_label(valid) != 1) {
    ERR("Capability %s is NOT validate! result=%d", sst_name, int(l4_msgtag_label(valid)));
    ERR("There is no client named %s.", sst_name);
    return 1;
  }
  // Precedes file_cipher_init, which goes back through l2_get_huk_by_name and on_partition to
  // query the partition for its key.
  sst_l2_init_lib();
  int r = file_cipher_init(sst_name);
  if (r != 0) {
    ERR("Failed initialize file cipher, result=%d.", r);
    return -4;
  }
  return 0;
}

// Every task that loads the library sets it up before its own code runs;
// the host layer's capability table is filled by then (its library is
// initialised first).
__attribute__((constructor)) void f_fs_constructor(void) {
  // The result is only logged, so the task starts even without storage. The fc_* calls that need a
  // key then fail with EIO.
  int r = f_init_fs(nullptr);
  if (r == 0)
    VFS_LOG(1, "Initialize the SST.");
  else if (r == 1)
    VFS_LOG(2, "In configuration NOT set sst_client cap, so NOT init SST.");
  else
    ERR("Can not initialize the SST. result=%d", r);
}

// Opens path through f_open, so neither the name nor the data passes through the file cipher. The
// first letter of mode picks the flags; a null or unknown mode gives EINVAL.
F_FILE *f_fopen(const char *path, const char *mode) {
  VFS_LOG(1, "f_fopen path: %s", path ? path : "(null)");
  int flags;
  switch (mode ? mode[0] : '\0') {
    case 'r': flags = F_O_RDONLY; break;
    case 'w': flags = F_O_WRONLY | F_O_CREAT | F_O_TRUNC; break;
    case 'a': flags = F_O_WRONLY | F_O_CREAT | F_O_APPEND; break;
    default: errno = EINVAL; return nullptr;
  }
  // Accepts the plus sign on either side of the b: "rb+" and "r+b" both give read and write. For
  // "w+" the create and truncate flags stay set.
  char next = mode[1] == 'b' ? mode[2] : mode[1];
  if (next == '+') flags = (flags & ~F_O_WRONLY) | F_O_RDWR;
  // Allocated before the open, so running out of memory can neither leave a descriptor open nor
  // truncate a file.
  F_FILE *h = static_cast<F_FILE *>(malloc(sizeof(F_FILE)));
  if (!h) return nullptr;
  int fd = f_open(path, flags);
  if (fd < 0) {
    free(h);
    return nullptr;
  }
  h->fd = fd;
  return h;
}

int f_fclose(F_FILE *h) {
  int fd = descriptor(h);
  if (!h) return -1;
  VFS_LOG(1, "f_fclose fd: %d", fd);
  // The handle is gone even when f_close fails, so the caller must not use it again.
  free(h);
  return f_close(fd);
}

// Returns f_read's result, a count of bytes and not of items as fread gives: size 4 and count 10
// can return 40.
int f_fread(void *buf, size_t size, size_t count, F_FILE *h) {
  int fd = descriptor(h);
  if (!h) return -1;
  size_t n = size * count;
  // The division exposes a product that wrapped, and the limit keeps n within the int that f_read
  // takes. A zero count skips the division.
  if ((count && n / count != size) || n > 0x7fffffff) {
    f_set_error(EINVAL);
    return -1;
  }
  return f_read(fd, buf, int(n));
}

// Like f_fread, it returns bytes, not items, and refuses a product that overflows or exceeds an
// int.
int f_fwrite(const void *buf, size_t size, size_t count, F_FILE *h) {
  int fd = descriptor(h);
  if (!h) return -1;
  size_t n = size * count;
  if ((count && n / count != size) || n > 0x7fffffff) {
    f_set_error(EINVAL);
    return -1;
  }
  return f_write(fd, buf, int(n));
}

int f_fseek(F_FILE *h, int offset, int whence) {
  int fd = descriptor(h);
  return h ? f_lseek(fd, offset, whence) : -1;
}

int f_ftell(F_FILE *h) {
  int fd = descriptor(h);
  return h ? f_tell(fd) : -1;
}

int f_fgetc(F_FILE *h) {
  int fd = descriptor(h);
  if (!h) return -1;
  // Unsigned, so that byte 0xff comes back as 255 and stays distinct from -1, which stands for
  // both end of file and error.
  unsigned char c;
  return f_read(fd, &c, 1) == 1 ? c : -1;
}

// Reads up to and including a newline, or size - 1 bytes: size 4 on "abcdef" gives "abc". If
// reading stops early, the bytes stored so far are returned. With nothing stored, as for size 1,
// the result is null and buf is untouched.
char *f_fgets(char *buf, int size, F_FILE *h) {
  if (size <= 0 || !buf) {
    errno = EINVAL;
    return nullptr;
  }
  int stored = 0;
  while (stored < size - 1) {
    int c = f_fgetc(h);
    if (c < 0) break;
    buf[stored++] = char(c);
    if (c == '\n') break;
  }
  if (stored == 0) return nullptr;
  buf[stored] = '\0';
  return buf;
}

int f_feof(F_FILE *h) {
  int fd = descriptor(h);
  return h ? f_eof(fd) : -1;
}

int f_fputs(const char *text, F_FILE *h) {
  if (!text) {
    f_set_error(EINVAL);
    return -1;
  }
  int len = int(strlen(text));
  // An item size of 1 lets the byte count be compared with len. A partial write returns -1,
  // although some of the text may be in the file.
  return f_fwrite(text, 1, size_t(len), h) == len ? len : -1;
}

// f_fread and f_fwrite pass straight to f_read and f_write, so this layer holds back no data to
// flush.
int f_fflush(F_FILE *) { return 0; }
// Keeps no error state; failures show only in the return values of the calls themselves.
int f_ferror(F_FILE *) { return 0; }

}  // extern "C"
