/*
 * Serves key requests over IPC: dispatch reads the operation word and the chosen handler takes its
 * remaining arguments from the same stream. Initialisation comes first, as sessions can be neither
 * opened nor found while the state is not initialised. Opening one gives the client a page shared
 * with the server; stored and derived keys travel through that page, and the reply carries only
 * their length. Writing the log key needs no session and puts its result in a file.
 */
#include "tz_seckey_server.h"

#include <l4/sys/err.h>

#include <cstring>

#include "nw_files.h"
#include "seckey_log.h"

namespace seckey {

namespace {

enum : uint32_t { kLastKeyIndex = 23, kLogFileMode = 0660 };

constexpr char kK0Label[] = "tee_00";

void put_le32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Writes the data of a key index into page; its length, or 0 for an index
// that names nothing.
uint32_t key_by_index(Seckey_data const &d, uint32_t index, uint8_t *page) {
  auto put = [page](void const *src, uint32_t n) {
    std::memcpy(page, src, n);
    return n;
  };
  if (index == 1) return put(d.key.key_material, kKeyMaterialSize);
  if (index == 2) return put(d.keys.k[0], kKeySize);
  // Indices 2 to 10 give k[0] to k[8], and 16 to 23 go on with k[9] to k[16]: index 10 is k[8],
  // index 16 is k[9]. The offset changes because 11 to 15 name other records.
  if (index >= 3 && index <= 10) return put(d.keys.k[index - 2], kKeySize);
  if (index == 11) return put(d.key.device_blob, d.key.device_blob_len);
  if (index == 12) return put(d.rsa_modulus.data(), kRsaModulusSize);
  if (index == 13) {
    put_le32(page, kRsaExponent);
    return 4;
  }
  if (index == 14) return put(d.status_block, kStatusBlockSize);
  if (index == 15) {
    put_le32(page, d.boot.chip_hw_code);
    return 4;
  }
  if (index >= 16 && index <= kLastKeyIndex) return put(d.keys.k[index - 7], kKeySize);
  return 0;
}

}  // namespace

int TZ_seckey_server::dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
  l4_uint32_t op = 0;
  ios >> op;
  switch (op) {
    case SECKEY_OP_INIT:
      return op_init(ios);
    case SECKEY_OP_OPEN_SESSION:
      return op_open_session(ios);
    case SECKEY_OP_GET_KEY:
      return op_get_key(ios);
    case SECKEY_OP_CLOSE_SESSION:
      return op_close_session(ios);
    case SECKEY_OP_DERIVE_KEY:
      return op_derive_key(ios);
    case SECKEY_OP_WRITE_LOG_KEY:
      return op_write_log_key();
    default:
      return -L4_ENOSYS;
  }
}

int TZ_seckey_server::op_init(L4::Ipc::Iostream &ios) {
  // The address travels as two 32-bit words, low first, in every build.
  l4_uint32_t pa_lo = 0, pa_hi = 0, len = 0;
  ios >> pa_lo >> pa_hi >> len;
  // The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 0x80000000 give 0x180000000.
  int r = state_.init(l4_uint64_t(pa_hi) << 32 | pa_lo, len, log_cert_path_);
  if (r != 0) return r;
  ios << l4_uint32_t(0);
  return 0;
}

Key_session *TZ_seckey_server::session_of(L4::Ipc::Iostream &ios) {
  // The handle is taken off the stream here, so callers must read their own arguments after this
  // call. Not initialised and unknown handle both give null, which callers turn into -L4_ENOSYS.
  if (!state_.initialised()) return nullptr;
  l4_uint32_t handle = 0;
  ios >> handle;
  return sessions_.find(handle);
}

int TZ_seckey_server::op_open_session(L4::Ipc::Iostream &ios) {
  if (!state_.initialised()) return -L4_ENOSYS;
  Key_session *s = sessions_.open();
  if (!s) return -L4_ENOMEM;
  // Read and write for the client; the page stays the server's to delete.
  ios << s->handle() << L4::Ipc::Snd_fpage(s->dataspace(), L4_CAP_FPAGE_RWS);
  return 0;
}

int TZ_seckey_server::op_get_key(L4::Ipc::Iostream &ios) {
  Key_session *s = session_of(ios);
  if (!s) return -L4_ENOSYS;
  l4_uint32_t index = 0;
  ios >> index;
  if (index < 1 || index > kLastKeyIndex) return 0;
  l4_uint32_t len = 0;
  state_.with_data([&](Seckey_data const &d) { len = key_by_index(d, index, s->page()); });
  ios << len;
  return 0;
}

int TZ_seckey_server::op_close_session(L4::Ipc::Iostream &ios) {
  Key_session *s = session_of(ios);
  if (!s) return -L4_ENOSYS;
  return sessions_.close(s);
}

int TZ_seckey_server::op_derive_key(L4::Ipc::Iostream &ios) {
  Key_session *s = session_of(ios);
  if (!s) return -L4_ENOSYS;
  l4_uint32_t n = 0;
  ios >> n;
  // The label is read from the session page: it cannot be longer.
  if (n > kSessionPageSize) return -L4_EINVAL;
  // The result is built in a local buffer because the page still holds the label while the key is
  // derived; only afterwards does the key overwrite the start of the page. The label kK0Label
  // selects k[0] itself, any other label a key derived from k[0].
  uint8_t key[kKeySize];
  state_.with_data([&](Seckey_data const &d) {
    if (n == kLabelSize && std::memcmp(s->page(), kK0Label, kLabelSize) == 0)
      std::memcpy(key, d.keys.k[0], kKeySize);
    else
      seckey_kdf(d.keys.k[0], kKeySize, s->page(), n, key, kKeySize);
  });
  std::memcpy(s->page(), key, kKeySize);
  std::memset(key, 0, sizeof(key));
  ios << l4_uint32_t(kKeySize);
  return 0;
}

int TZ_seckey_server::op_write_log_key() {
  log_printf("write log start\n");
  uint8_t blob[kLogBlobSize];
  state_.copy_log_blob(blob);
  Nw_fd fd(nw_files().open(log_file_path_, kNwReadWrite | kNwCreate, kLogFileMode));
  // A failed open or a short write is only logged; the caller gets 0 either way.
  if (!fd.ok()) {
    log_printf("failed to open file.\n");
  } else if (nw_files().write(fd.get(), blob, kLogBlobSize) != int(kLogBlobSize)) {
    SECKEY_ERR("write log key failed\n");
  }
  log_printf("write log end\n");
  return 0;
}

}  // namespace seckey
