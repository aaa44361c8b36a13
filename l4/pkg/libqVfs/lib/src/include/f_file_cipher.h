/* libqVfs file cipher: the enciphered family fc_* over the core layer.
 *
 * Stored form: AES-256 in counter mode under the partition's 32-byte key;
 * byte o of a file is the plain byte XOR byte o % 16 of the encryption of
 * the block (twelve zero bytes, o / 16 as a big-endian 32-bit number). A
 * file's name (the part after its last '/') is enciphered with the
 * keystream from offset 0 and stored as lower-case hexadecimal; folder
 * names stay plain. A stored file is exactly as long as its content.
 *
 * What this form does not protect, and callers must not rely on:
 * - One keystream per partition serves every file and every name: two
 *   files (or a file and a name) XORed together give the XOR of their
 *   plaintexts, and rewriting a byte in place shows how it changed.
 * - There is no integrity check: a flipped stored bit flips the same plain
 *   bit, and files or parts of files can be swapped or rolled back unseen.
 * - Lengths, folder names, and equal names in different folders show.
 *
 * The cipher state is one per task and unguarded: enciphered operations of
 * a task must not run concurrently. While it is unkeyed (set-up did not
 * complete) every enciphered operation refuses with library error 5. */
#pragma once

#include <ps_aes.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size of an enciphered path buffer (256 characters and a zero). */
#define FC_PATH_BUF 257
/* Bytes enciphered per storage write. */
#define FC_CHUNK 0x8000

extern psAesCtrContext_t g_cipherContext;

int file_cipher_init(const char *name);
/* out: a buffer of FC_PATH_BUF bytes. -1 with library error 36 when the
 * path or its enciphered form would not fit. */
int change_path_to_cipher_path(const char *path, char *out);
int in_sst_cipher_data(const unsigned char *in, unsigned char *out, int len);
int in_sst_decipher_data(const unsigned char *in, unsigned char *out, int len);

int fc_error(void);
int fc_open(const char *path, int flags);
int fc_rename(const char *old_path, const char *new_path);
int fc_unlink(const char *path);
int fc_exist(const char *path);
int fc_read(int fd, void *buf, int count);
int fc_write(int fd, const void *buf, int count);
int fc_write_ch(int fd, unsigned char fill, int count);
int fc_truncate(int fd, int length);
int fc_cut(int fd);
int fc_lseek(int fd, int offset, int whence);
int fc_tell(int fd);
int fc_close(int fd);
int fc_size(int fd);
int fc_eof(int fd);
int fc_move(int fd, int offset);

#ifdef __cplusplus
}
#endif
