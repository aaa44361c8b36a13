/*
 * Serves encrypt, decrypt and delete requests on TA images, working directly in the dataspace the
 * caller sends. dispatch notes whether that dataspace is writable and picks the operation, which
 * reads its parameters, turns the name into paths and maps the data. Encryption appends the result
 * to the image file, while decryption takes only the counter block from storage and leaves the
 * plain bytes in the caller's buffer.
 */
#include "crypto_server.h"

#include <l4/sys/err.h>
#include <l4/sys/utcb.h>

#include <cstring>

#include "caller_buffer.h"
#include "nw_files.h"
#include "seckey_log.h"
#include "ta_image_store.h"

namespace seckey {

namespace {

constexpr unsigned kFileMode = 0660;

// Wipes the image key when the operation is over.
struct Image_key {
  // As a destructor it covers the early error returns too.
  ~Image_key() { std::memset(bytes, 0, sizeof(bytes)); }
  uint8_t bytes[kImageKeySize];
};

// The rights of the capability the request brought: the receive result
// follows the message words as (control word, flexpage of the slot).
unsigned received_rights(L4::Ipc::Iostream const &ios) {
  // With 6 message words the control word is mr[6] and the flexpage mr[7]. A failed receive, no
  // item or an index past the message registers counts as no rights, so the buffer is taken as
  // read-only.
  l4_msgtag_t tag = ios.tag();
  if (tag.has_error() || tag.items() == 0 || tag.words() + 1 >= L4_UTCB_GENERIC_DATA_SIZE)
    return 0;
  return unsigned(l4_utcb_mr_u(ios.utcb())->mr[tag.words() + 1]) & L4_CAP_FPAGE_RWSD;
}

}  // namespace

int Crypto_server::dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
  l4_uint32_t op = 0;
  ios >> op;
  if (op > TZ_CRYPTO_OP_DELETE) return 0;
  // The image key comes from TZ_key's initialisation.
  if (!state_.initialised()) return -L4_ENOSYS;
  // Read before the operation starts, because mapping a buffer makes IPC calls that reuse the
  // message registers.
  caller_writable_ = (received_rights(ios) & L4_CAP_FPAGE_W) != 0;
  switch (op) {
    case TZ_CRYPTO_OP_ENCRYPT:
      return op_encrypt(ios);
    case TZ_CRYPTO_OP_DECRYPT:
      return op_decrypt(ios);
    default:
      return op_delete(ios);
  }
}

bool Crypto_server::image_key(uint8_t *key) {
  // The key is copied out while with_data has the data at hand; key must have room for
  // kImageKeySize bytes. A false result means the copy must not be used.
  return state_.with_data([key](Seckey_data const &d) { std::memcpy(key, d.keys.k[1], kImageKeySize); });
}

int Crypto_server::op_encrypt(L4::Ipc::Iostream &ios) {
  l4_uint32_t first = 0, data_off = 0, data_len = 0, name_off = 0, name_len = 0;
  // All parameters are taken from the message before the first mapping, whose IPC would overwrite
  // them.
  ios >> first >> data_off >> data_len >> name_off >> name_len;
  Ta_paths paths;
  int r = image_paths(name_off, name_len, &paths);
  if (r != 0) return r;
  // A zero in first starts the image over; other values continue the one that is there.
  if (first == 0) remove_image(paths);

  uint8_t counter[kCounterBlockSize];
  // Appending to an image needs the counter block its bytes were
  // encrypted with.
  r = load_or_create_counter(paths, counter, first != 0);
  if (r != 0) return r;

  Caller_buffer data;
  // ta_image_crypt works in place, so the caller must have granted write access. A zero length
  // needs none, as nothing is mapped.
  if ((data_len && !caller_writable_) || !data.map(rcv_slot_, data_off, data_len)) {
    SECKEY_ERR("failed to map user buffer\n");
    return -1;
  }
  Nw_fd fd(nw_files().open(paths.image, kNwReadWrite | kNwCreate | kNwAppend | kNwDsync, kFileMode));
  if (!fd.ok()) {
    SECKEY_ERR("open %s failed\n", paths.image);
    return -1;
  }
  // The present file size is the position in the cipher stream: with 100 bytes stored, a 50-byte
  // piece is encrypted as bytes 100 to 149, exactly where the append puts it. Decrypting the whole
  // image from 0 depends on this match.
  long size = nw_files().size(fd.get());
  if (size < 0) {
    SECKEY_ERR("file error, %d\n", int(size));
    return -1;
  }
  Image_key key;
  if (!image_key(key.bytes) ||
      ta_image_crypt(key.bytes, counter, uint64_t(size), data.data(), data.size()) != 0) {
    SECKEY_ERR("failed to encrypt\n");
    return -1;
  }
  int n = data.size() ? nw_files().write(fd.get(), data.data(), data.size()) : 0;
  // A short write counts as failure, just like an error code.
  if (n != int(data.size())) {
    SECKEY_ERR("write failed, %d, %d\n", n, int(data.size()));
    return -1;
  }
  return 0;
}

int Crypto_server::op_decrypt(L4::Ipc::Iostream &ios) {
  l4_uint32_t data_off = 0, data_len = 0, name_off = 0, name_len = 0;
  ios >> data_off >> data_len >> name_off >> name_len;
  Ta_paths paths;
  {
    // The inner block unmaps the name before the data is mapped; only paths outlives it.
    Caller_buffer name;
    if (!name.map(rcv_slot_, name_off, name_len)) {
      SECKEY_ERR("failed to map user buffer\n");
      return -1;
    }
    // Only a UUID text may become part of a path.
    if (!uuid_text_valid(reinterpret_cast<char const *>(name.data()), name.size())) {
      SECKEY_ERR("invalid file name\n");
      return -1;
    }
    paths = ta_paths(reinterpret_cast<char const *>(name.data()));
  }
  uint8_t counter[kCounterBlockSize];
  int r = read_counter(paths, counter);
  if (r != 0) return r;

  Caller_buffer data;
  if ((data_len && !caller_writable_) || !data.map(rcv_slot_, data_off, data_len)) {
    SECKEY_ERR("failed to map user buffer\n");
    return -1;
  }
  Image_key key;
  // The stream position is fixed at 0, so the caller's buffer must hold the image from its first
  // byte.
  if (!image_key(key.bytes) || ta_image_crypt(key.bytes, counter, 0, data.data(), data.size()) != 0) {
    SECKEY_ERR("failed to encrypt\n");
    return -1;
  }
  return 0;
}

int Crypto_server::op_delete(L4::Ipc::Iostream &ios) {
  l4_uint32_t name_off = 0, name_len = 0;
  ios >> name_off >> name_len;
  Ta_paths paths;
  int r = image_paths(name_off, name_len, &paths);
  if (r != 0) return r;
  remove_image(paths);
  return 0;
}

// Used by encrypt and delete. The exact length is checked before mapping, so the fixed-size copy
// below stays inside the mapped range.
int Crypto_server::image_paths(l4_uint32_t name_off, l4_uint32_t name_len, Ta_paths *paths) {
  if (name_len != kImageNameSize) {
    SECKEY_ERR("filename len != 35, len=%d\n", int(name_len));
    return -1;
  }
  Caller_buffer name;
  if (!name.map(rcv_slot_, name_off, name_len)) {
    SECKEY_ERR("failed to map user buffer\n");
    return -2;
  }
  char text[kImageNameSize + 1];
  // The name is copied first because the caller can still write to its dataspace: the check and
  // the path then see the same bytes. The copy also gains the terminating zero.
  std::memcpy(text, name.data(), kImageNameSize);
  text[kImageNameSize] = '\0';
  // Only a UUID text may become part of a path.
  if (!image_name_valid(text, kImageNameSize)) {
    SECKEY_ERR("invalid file name\n");
    return -1;
  }
  *paths = ta_paths(text);
  return 0;
}

}  // namespace seckey
