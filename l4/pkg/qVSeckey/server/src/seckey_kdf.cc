#include "seckey_kdf.h"

#include <ps_digest.h>

#include "seckey_settings.h"

namespace seckey {

namespace {

// K0's label is the SoC maker's short name; K1 ... K15 carry their number
// as one upper-case hexadecimal digit; K16 has one of its own.
constexpr char kSetLabels[kSetKeys][kLabelSize + 1] = {
    "qrnrot", "tee_k1", "tee_k2", "tee_k3", "tee_k4", "tee_k5", "tee_k6", "tee_k7", "tee_k8",
    "tee_k9", "tee_kA", "tee_kB", "tee_kC", "tee_kD", "tee_kE", "tee_kF", "tee_sk",
};
// Seven characters, of which the first six are the label.
constexpr char kLogLabel[] = "logkey0";
static_assert(sizeof(kLogLabel) == 8, "the log label has seven characters");

}  // namespace

int seckey_kdf(uint8_t const *data, size_t data_len, uint8_t const *label, size_t label_len,
               uint8_t *out, size_t out_len) {
  if (out_len != kKeySize) return -1;
  static uint8_t const zeros[4] = {};
  psSha256_t ctx;
  psSha256Init(&ctx);
  psSha256Update(&ctx, data, uint32_t(data_len));
  psSha256Update(&ctx, zeros, sizeof(zeros));
  psSha256Update(&ctx, reinterpret_cast<uint8_t const *>(derivation_constant()), kLabelSize);
  psSha256Update(&ctx, label, uint32_t(label_len));
  psSha256Final(&ctx, out);
  return 0;
}

uint8_t const *key_set_label(unsigned i) { return reinterpret_cast<uint8_t const *>(kSetLabels[i]); }

uint8_t const *log_key_label() { return reinterpret_cast<uint8_t const *>(kLogLabel); }

void derive_key_set(uint8_t const *root_secret, size_t root_secret_len, Key_set *set) {
  seckey_kdf(root_secret, root_secret_len, key_set_label(0), kLabelSize, set->k[0], kKeySize);
  for (unsigned i = 1; i < kSetKeys; ++i)
    seckey_kdf(set->k[0], kKeySize, key_set_label(i), kLabelSize, set->k[i], kKeySize);
  seckey_kdf(set->k[0], kKeySize, log_key_label(), kLabelSize, set->log_key, kKeySize);
}

}  // namespace seckey
