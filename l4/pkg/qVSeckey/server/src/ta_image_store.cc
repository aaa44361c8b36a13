/*
 * Checks image names, builds the paths of an image and its companion, and manages the counter
 * block the companion holds. That block fixes the image's keystream, so it has to stay the same
 * for as long as the image has bytes encrypted with it. load_or_create_counter therefore draws a
 * new one only when no companion opens and no append to existing bytes is under way; read_counter
 * never creates one.
 */
#include "ta_image_store.h"

#include <qv_pf_cp.h>

#include <cstdio>
#include <cstring>

#include "nw_files.h"
#include "seckey_log.h"

namespace seckey {

namespace {

constexpr char kImageDir[] = "/data/vendor/vsk/ta/";
constexpr unsigned kFileMode = 0660;

// A terminating zero is not a digit, so a string shorter than n is refused without reading past
// its end.
bool hex_digits(char const *s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char c = s[i];
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

int draw_counter(uint8_t *counter) {
  qv_pf_cp_handle *h = nullptr;
  int r = qv_pf_cp_open(&h, QV_PF_CP_CLASS_RD, QV_PF_CP_RD_RANDOM);
  if (r != 0) {
    SECKEY_ERR("qv_pf_cp_open failed, ret %d.\n", r);
    return -1;
  }
  r = qv_pf_cp_rd_random(h, counter, kCounterBlockSize);
  // Closed before the result is looked at, so the handle is released on failure too.
  qv_pf_cp_close(h);
  if (r < 0) {
    SECKEY_ERR("qv_pf_cp_rd_random failed, ret %d.\n", r);
    return -1;
  }
  return 0;
}

// Exclusive: a companion that exists but failed to open keeps its counter
// block, which the image's bytes so far were encrypted with.
int create_companion(Ta_paths const &p, uint8_t *counter) {
  Nw_fd fd(nw_files().open(p.companion, kNwReadWrite | kNwCreate | kNwExclusive | kNwDsync, kFileMode));
  if (!fd.ok()) {
    SECKEY_ERR("create file failed %d\n", fd.get());
    return -1;
  }
  if (draw_counter(counter) != 0) {
    SECKEY_ERR("gen random failed\n");
    return -2;
  }
  int n = nw_files().write(fd.get(), counter, kCounterBlockSize);
  if (n != int(kCounterBlockSize)) {
    SECKEY_ERR("write vec failed, %d %d\n", n, int(kCounterBlockSize));
    return -3;
  }
  // Fills the companion up to its full size: 16 counter bytes and 240 zeros make 256.
  static uint8_t const padding[kCompanionSize - kCounterBlockSize] = {};
  n = nw_files().write(fd.get(), padding, sizeof(padding));
  if (n != int(sizeof(padding))) {
    SECKEY_ERR("write padding failed, %d\n", n);
    return -4;
  }
  return 0;
}

}  // namespace

bool image_name_valid(char const *name, size_t len) {
  // The length is compared first, so the 35 bytes read here are within name, which needs no
  // terminating zero.
  return len == kImageNameSize && hex_digits(name, kUuidTextSize) &&
         std::memcmp(name + kUuidTextSize, ".ta", 3) == 0;
}

bool uuid_text_valid(char const *text, size_t len) {
  // len must be at least 33, or text[32] would lie outside the buffer.
  return len > kUuidTextSize && hex_digits(text, kUuidTextSize) && text[kUuidTextSize] == '\0';
}

Ta_paths ta_paths(char const *uuid) {
  Ta_paths p;
  // The precision stops at 32 bytes, so uuid needs no terminating zero. The longer path takes 20 +
  // 32 + 7 characters and a zero, 60 of the 128 bytes. The digits are not checked here;
  // uuid_text_valid does that.
  std::snprintf(p.image, sizeof(p.image), "%s%.32s.ta", kImageDir, uuid);
  std::snprintf(p.companion, sizeof(p.companion), "%s%.32s.ta.vec", kImageDir, uuid);
  return p;
}

void remove_image(Ta_paths const &p) {
  nw_files().unlink(p.image);
  nw_files().unlink(p.companion);
}

namespace {

// An image that cannot be opened counts as having no bytes.
bool image_has_bytes(Ta_paths const &p) {
  Nw_fd fd(nw_files().open(p.image, 0, 0));
  return fd.ok() && nw_files().size(fd.get()) > 0;
}

}  // namespace

int load_or_create_counter(Ta_paths const &p, uint8_t *counter, bool appending) {
  int r = 0;
  {
    Nw_fd fd(nw_files().open(p.companion, kNwReadWrite, kFileMode));
    if (fd.ok()) {
      int n = nw_files().read(fd.get(), counter, kCounterBlockSize);
      if (n != int(kCounterBlockSize)) {
        SECKEY_ERR("read failed, %d %d\n", n, int(kCounterBlockSize));
        r = -5;
      }
    } else if (appending && image_has_bytes(p)) {
      // A new counter block would leave the image's bytes so far
      // undecryptable.
      SECKEY_ERR("open %s failed\n", p.companion);
      r = -1;
    } else {
      // Reached when this is no append, or when the image is empty or does not open.
      r = create_companion(p, counter);
    }
  }
  if (r != 0) SECKEY_ERR("crypto check path failed\n");
  return r;
}

int read_counter(Ta_paths const &p, uint8_t *counter) {
  Nw_fd fd(nw_files().open(p.companion, 0, 0));
  if (!fd.ok()) {
    SECKEY_ERR("open %s failed\n", p.companion);
    return -1;
  }
  // Only the first 16 bytes matter; the padding behind them is not read or checked.
  int n = nw_files().read(fd.get(), counter, kCounterBlockSize);
  if (n != int(kCounterBlockSize)) {
    SECKEY_ERR("orlo vfs read failed, %d\n", n);
    return -2;
  }
  return 0;
}

}  // namespace seckey
