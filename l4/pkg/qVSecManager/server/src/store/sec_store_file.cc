/*
 * Packs one typed record into a flat byte image and keeps it in a single file, and on reading
 * unpacks it only after its lengths, and its digest if there is one, have been checked. create
 * fixes the path and the hashed flag, and the other calls change neither, so the file itself is
 * the only state that passes from write_data to read_data. Both sides must agree on the flag: a
 * reader that expects a digest rejects a file that ends right after its data.
 */
#include "sec_store_file.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "sec_digest_util.h"
#include "sec_log.h"
#include "sec_sd_file_util.h"

namespace {

constexpr char kModule[] = "sec_store_file";
constexpr uint32_t kHeader = 5;                 // type and length
constexpr uint32_t kDigestMax = 64;             // the largest digest the library makes
constexpr uint32_t kHashTail = 1 + 4 + 32;      // algorithm, length, SHA-256 as written
constexpr int kNoMemory = 2000;

void put_le32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

uint32_t get_le32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool same(const uint8_t *a, const uint8_t *b, uint32_t n) {
  uint8_t diff = 0;
  for (uint32_t i = 0; i < n; ++i) diff |= uint8_t(a[i] ^ b[i]);
  return diff == 0;
}

struct Heap {
  uint8_t *p;
  // malloc(0) may return null, which callers would take for lack of memory, so at least one byte
  // is asked for.
  explicit Heap(size_t n) : p(static_cast<uint8_t *>(malloc(n ? n : 1))) {}
  ~Heap() { free(p); }
};

// The data pointer must be null or come from malloc; the type is left as it was.
void drop(Sec_file_record *record) {
  free(record->data);
  record->data = nullptr;
  record->len = 0;
}

}  // namespace

std::unique_ptr<Sec_store_file> Sec_store_file::create(const char *path, bool hashed) {
  std::unique_ptr<Sec_store_file> f(new (std::nothrow) Sec_store_file());
  if (!f) {
    SEC_LOG_ERR(kModule, "Unknown Exception");
    return nullptr;
  }
  f->hashed_ = hashed;
  if (path && *path) {
    // The longest path accepted is 255 characters, which leaves room for the terminator that
    // strcpy adds.
    if (strnlen(path, sizeof f->path_) >= sizeof f->path_) {
      SEC_LOG_ERR(kModule, "path too long");
      return nullptr;
    }
    strcpy(f->path_, path);
    f->usable_ = true;
  }
  return f;
}

int Sec_store_file::exists() const {
  if (!usable_) return 1;
  return sd_file_exists(path_) == 1 ? 1 : 0;
}

int Sec_store_file::write_data(const Sec_file_record *record) const {
  if (!usable_ || !record || (record->len && !record->data)) return 1;
  // Summed in 64 bits so that a length near 4 GiB cannot wrap. With 3 data bytes and hashing the
  // total is 5 + 3 + 37 = 45.
  uint64_t total = uint64_t(kHeader) + record->len + (hashed_ ? kHashTail : 0);
  if (total > 0x7fffffffu) return 1;
  Heap buf{size_t(total)};
  if (!buf.p) {
    SEC_LOG_ERR(kModule, "Not enough memory.");
    return kNoMemory;
  }
  buf.p[0] = record->type;
  put_le32(buf.p + 1, record->len);
  if (record->len) memcpy(buf.p + kHeader, record->data, record->len);
  if (hashed_) {
    uint8_t *tail = buf.p + kHeader + record->len;
    uint32_t dlen = 32;
    // The digest also covers the type and length bytes. For 3 data bytes it covers bytes 0 to 7
    // and lands at byte 13.
    int r = qv_digest(SEC_DIGEST_SHA256, buf.p, kHeader + record->len, tail + 5, &dlen);
    if (r != 0 || dlen != 32) {
      SEC_LOG_ERR(kModule, "Calculate hash failure, err:%d", r);
      return kNoMemory;
    }
    tail[0] = SEC_DIGEST_SHA256;
    put_le32(tail + 1, dlen);
  }
  // The record replaces the file whole: it goes to a new file, which a
  // rename then puts in the file's place, so a storage server or TEE that
  // dies on the way leaves the old record or the new one, never a mix.
  char fresh[sizeof path_ + 4];
  snprintf(fresh, sizeof fresh, "%s.new", path_);
  delete_sd_file(fresh);  // what an earlier write left
  int r = write_sd_file(fresh, buf.p, uint32_t(total));
  // The 8 only marks a failed rename in the log; the caller gets 5 for either failure.
  if (r == 0 && rename_sd_file(fresh, path_) != 0) r = 8;
  if (r != 0) {
    SEC_LOG_ERR(kModule, "Failed to write file , err:%d", r);
    delete_sd_file(fresh);
    return 5;
  }
  return 0;
}

int Sec_store_file::read_data(Sec_file_record *record) const {
  if (!record) return 1;
  // Emptied before any other check, so each later error return leaves no stale data behind.
  drop(record);
  if (!usable_) return 1;
  if (sd_file_exists(path_) != 1) {
    SEC_LOG_ERR(kModule, "%s does not exist.", path_);
    return 3;
  }
  int size = get_sd_file_size(path_);
  if (size <= 0) return 4;
  Heap buf{size_t(size)};
  if (!buf.p) {
    SEC_LOG_ERR(kModule, "Not enough memory.");
    return kNoMemory;
  }
  int r = read_sd_file(path_, buf.p, uint32_t(size));
  if (r != 0) {
    SEC_LOG_ERR(kModule, "Failed to read file , err:%d", r);
    return 4;
  }
  uint32_t fsize = uint32_t(size);
  if (fsize <= 4 || fsize < kHeader) return 4;
  uint32_t n = get_le32(buf.p + 1);
  // Subtracting from the file size, known to be at least 5 here, avoids the wrap that kHeader + n
  // could have. A 45-byte file allows n up to 40.
  if (n > fsize - kHeader) return 4;  // a length beyond the file
  if (hashed_) {
    uint32_t at = kHeader + n;
    if (fsize - at < 5) return 4;
    uint32_t dlen = get_le32(buf.p + at + 1);
    if (dlen > kDigestMax || dlen > fsize - at - 5) return 4;
    uint8_t digest[kDigestMax];
    uint32_t got = sizeof digest;
    // The algorithm is the one stored in the file, so the buffer has room for the largest digest
    // and the length made is compared with the stored one.
    int d = qv_digest(buf.p[at], buf.p, at, digest, &got);
    if (d != 0) {
      SEC_LOG_ERR(kModule, "Failed to calculate file hash , err:%d", d);
      return kNoMemory;
    }
    if (got != dlen || !same(digest, buf.p + at + 5, dlen)) {
      SEC_LOG_ERR(kModule, "File hash does not match.");
      return 6;
    }
  }
  // An empty record still gets a non-null pointer, which the record's holder must free like any
  // other.
  uint8_t *data = static_cast<uint8_t *>(malloc(n ? n : 1));
  if (!data) {
    SEC_LOG_ERR(kModule, "Not enough memory.");
    return kNoMemory;
  }
  memcpy(data, buf.p + kHeader, n);
  record->type = buf.p[0];
  record->len = n;
  record->data = data;
  return 0;
}
