// The file cipher: the partition key in one AES-256 counter-mode state per
// task, enciphered names, and the fc_* operations that place the keystream
// at each byte's file offset around the core layer.
#include "f_file_cipher.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "f_fs.h"
#include "fs_vfs.h"
#include "vfs_log.h"

#define ERR(fmt, ...) VFS_ERR("f_file_cipher", fmt, ##__VA_ARGS__)

extern "C" {
psAesCtrContext_t g_cipherContext;
}

namespace {

bool keyed = false;

// Refuses an enciphered operation while there is no key: its output would
// be the plaintext or garbage.
bool unkeyed() {
  if (keyed) return false;
  ERR("the file cipher is not initialized.");
  f_set_error(EIO);
  return true;
}

void wipe(void *p, size_t n) {
  volatile unsigned char *b = static_cast<volatile unsigned char *>(p);
  while (n--) *b++ = 0;
}

// The keystream continues from file offset o.
void place_keystream(uint32_t o) {
  unsigned char counter[16] = {0};
  uint32_t block = o / 16;
  counter[12] = uint8_t(block >> 24);
  counter[13] = uint8_t(block >> 16);
  counter[14] = uint8_t(block >> 8);
  counter[15] = uint8_t(block);
  psAesSetParamsCTR(&g_cipherContext, o % 16, counter);
}

void transform(const unsigned char *in, unsigned char *out, int len) {
  psAesEncryptCTR(&g_cipherContext, in, out, len);
}

struct Buffer {
  unsigned char *p = static_cast<unsigned char *>(malloc(FC_CHUNK));
  ~Buffer() { free(p); }
};

// Enciphers data (or, when data is null, the FC_CHUNK-byte fill block
// again for each chunk) for offset o and writes it in chunks. Stops after a
// chunk the storage took only in part, so no later chunk lands where its
// keystream does not belong. The total written, or -1.
int write_chunks(int fd, const unsigned char *data, const unsigned char *fill, uint32_t o, int count,
                 unsigned char *work) {
  int total = 0;
  while (total < count) {
    int n = count - total < FC_CHUNK ? count - total : FC_CHUNK;
    place_keystream(o);
    transform(data ? data + total : fill, work, n);
    int w = f_write(fd, work, n);
    if (w < 0) {
      ERR("write data to file failed, error=%d", f_error());
      return -1;
    }
    total += w;
    o += uint32_t(w);
    if (w < n) {
      ERR("short write to file: %d of %d bytes.", w, n);
      break;
    }
  }
  return total;
}

int cipher_path_op(const char *path, char *out) {
  if (!path) {
    ERR("The path is NULL.");
    f_set_error(EINVAL);
    return -1;
  }
  if (unkeyed()) return -1;
  memset(out, 0, FC_PATH_BUF);
  return change_path_to_cipher_path(path, out);
}

}  // namespace

extern "C" {

int file_cipher_init(const char *name) {
  VFS_LOG(1, "cipher_init start");
  keyed = false;
  unsigned char key[32];
  unsigned char iv[16] = {0};
  int r = l2_get_huk_by_name(name, key, sizeof key);
  if (r != 0) {
    ERR("Get HUK-Key as encrypt/decrypt's key failed! error=%d", r);
  } else {
    r = psAesInitCTR(&g_cipherContext, key, sizeof key, iv);
    if (r != 0) ERR("call psAesInitCTR failed! error=%d", r);
  }
  wipe(key, sizeof key);
  if (r != 0) {
    ERR("Initialize cipher failed. error=%d", -1);
    return -1;
  }
  keyed = true;
  VFS_LOG(1, "cipher_init finished");
  return 0;
}

int change_path_to_cipher_path(const char *path, char *out) {
  if (!path || !out) {
    f_set_error(EINVAL);
    return -1;
  }
  if (unkeyed()) return -1;
  size_t len = strnlen(path, FC_PATH_BUF);
  const char *slash = static_cast<const char *>(memrchr(path, '/', len));
  size_t dir = slash ? size_t(slash - path) + 1 : 0;
  size_t name = len - dir;
  // The enciphered path is the folder part and two digits per name byte,
  // and must fit FC_PATH_BUF with its zero.
  if (len >= FC_PATH_BUF || dir + 2 * name >= FC_PATH_BUF) {
    ERR("the length of buff is very small.");
    f_set_error(ENAMETOOLONG);
    return -1;
  }
  unsigned char enc[FC_PATH_BUF];
  place_keystream(0);
  transform(reinterpret_cast<const unsigned char *>(path + dir), enc, int(name));
  memcpy(out, path, dir);
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < name; ++i) {
    out[dir + 2 * i] = digits[enc[i] >> 4];
    out[dir + 2 * i + 1] = digits[enc[i] & 15];
  }
  out[dir + 2 * name] = '\0';
  return 0;
}

int in_sst_cipher_data(const unsigned char *in, unsigned char *out, int len) {
  if (len <= 0) {
    ERR("the length of len %d is very small.", len);
    return -1;
  }
  if (!in || !out) {
    ERR("the data %p and cipher_data %p are error.", static_cast<const void *>(in), static_cast<void *>(out));
    return -1;
  }
  if (unkeyed()) return -1;
  place_keystream(0);
  if (in != out) memset(out, 0, size_t(len));
  transform(in, out, len);
  return 0;
}

int in_sst_decipher_data(const unsigned char *in, unsigned char *out, int len) {
  return in_sst_cipher_data(in, out, len);
}

int fc_error(void) { return f_error(); }

int fc_open(const char *path, int flags) {
  char enc[FC_PATH_BUF];
  if (cipher_path_op(path, enc) != 0) return -1;
  return f_open(enc, flags);
}

int fc_rename(const char *old_path, const char *new_path) {
  char enc_old[FC_PATH_BUF], enc_new[FC_PATH_BUF];
  if (cipher_path_op(old_path, enc_old) != 0 || cipher_path_op(new_path, enc_new) != 0) return -1;
  return f_rename(enc_old, enc_new);
}

int fc_unlink(const char *path) {
  char enc[FC_PATH_BUF];
  if (cipher_path_op(path, enc) != 0) return -1;
  return f_unlink(enc);
}

int fc_exist(const char *path) {
  char enc[FC_PATH_BUF];
  if (cipher_path_op(path, enc) != 0) return -1;
  return f_exist(enc);
}

int fc_read(int fd, void *buf, int count) {
  VFS_LOG(1, "fc_read start");
  if (!buf) {
    f_set_error(EINVAL);
    return -1;
  }
  if (unkeyed()) return -1;
  int o = f_tell(fd);
  if (o < 0) return -1;
  int r = f_read(fd, buf, count);
  if (r <= 0) return r;
  place_keystream(uint32_t(o));
  transform(static_cast<unsigned char *>(buf), static_cast<unsigned char *>(buf), r);
  return r;
}

int fc_write_ch(int fd, unsigned char fill, int count) {
  VFS_LOG(1, "fc_write_ch fd: %d, count: %d", fd, count);
  if (unkeyed()) return -1;
  Buffer fills, work;
  if (!fills.p || !work.p) return -1;
  memset(fills.p, fill, FC_CHUNK);
  int o = f_tell(fd);
  if (o < 0) return -1;
  if (count <= 0) return 0;
  // The fill block is enciphered afresh for each chunk's offset.
  return write_chunks(fd, nullptr, fills.p, uint32_t(o), count, work.p);
}

int fc_write(int fd, const void *buf, int count) {
  VFS_LOG(1, "fc_write fd: %d count: %d", fd, count);
  Buffer work;
  if (!buf) {
    f_set_error(EINVAL);
    return -1;
  }
  if (!work.p) return -1;
  if (unkeyed()) return -1;
  int append = f_is_append(fd);
  if (append < 0) return -1;
  int o;
  if (append) {
    o = f_size(fd);
    if (o < 0) return -1;
  } else {
    o = f_tell(fd);
    if (o < 0) return -1;
    int size = f_size(fd);
    if (size < 0) return -1;
    if (o > size) {
      // The gap reads back as zeros, so it is written as enciphered zeros.
      if (f_lseek(fd, 0, 2) < 0) return -1;
      int gap = o - size;
      if (fc_write_ch(fd, 0, gap) != gap) return -1;
    }
  }
  if (count <= 0) return 0;
  int total = write_chunks(fd, static_cast<const unsigned char *>(buf), nullptr, uint32_t(o), count, work.p);
  if (total < 0) return -1;
  VFS_LOG(1, "fc_write written size: %d", total);
  return total;
}

int fc_truncate(int fd, int length) {
  if (unkeyed()) return -1;
  int size = fc_size(fd);
  if (size < 0) return -1;
  if (length <= size) return f_truncate(fd, length);
  int pos = fc_tell(fd);
  if (pos < 0) return -1;
  if (fc_lseek(fd, 0, 2) < 0) return -1;
  if (fc_write_ch(fd, 0, length - size) != length - size) return -1;
  return fc_lseek(fd, pos, 0) >= 0 ? 0 : -1;
}

int fc_cut(int fd) {
  if (fd < 0) {
    f_set_error(EBADF);
    return -1;
  }
  int pos = fc_tell(fd);
  if (pos < 0) return -1;
  return fc_truncate(fd, pos) == 0 ? 0 : -1;
}

int fc_lseek(int fd, int offset, int whence) { return f_lseek(fd, offset, whence); }
int fc_tell(int fd) { return f_tell(fd); }
int fc_close(int fd) { return f_close(fd); }
int fc_size(int fd) { return f_size(fd); }
int fc_eof(int fd) { return f_eof(fd); }
int fc_move(int fd, int offset) { return f_move(fd, offset); }

}  // extern "C"
