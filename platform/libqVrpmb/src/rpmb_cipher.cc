#include "rpmb_cipher.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace qv_rpmb {
namespace {

// For tests and development only; a real device key comes from QV_RPMB_KEY.
constexpr char kTestOnlyKeyHex[] =
    "51560d7e2c4b9a31f0e8d6c5b4a3928170615f4e3d2c1b0a99887766554433ab";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The tag key is derived from the device key so that the cipher key is
// never used for two purposes.
void tag_key(const Key &key, uint8_t out[SHA256_DIGEST_LENGTH]) {
  static const char label[] = "qv-rpmb-tag";
  std::vector<uint8_t> input(label, label + sizeof label - 1);
  input.insert(input.end(), key.begin(), key.end());
  EVP_Digest(input.data(), input.size(), out, nullptr, EVP_sha256(), nullptr);
  OPENSSL_cleanse(input.data(), input.size());
}

}  // namespace

bool load_device_key(Key *key) {
  const char *hex = std::getenv("QV_RPMB_KEY");
  if (!hex || !*hex) hex = kTestOnlyKeyHex;
  if (std::strlen(hex) != 2 * key->size()) return false;
  for (size_t i = 0; i < key->size(); ++i) {
    int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    (*key)[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

bool identity_cipher() {
  const char *mode = std::getenv("QV_RPMB_CIPHER");
  return mode && std::strcmp(mode, "identity") == 0;
}

bool ctr_block(const Key &key, uint32_t block, uint8_t *data, size_t len) {
  // Counter block: the block number big-endian in bytes 4-7, zeros after;
  // a block of at most 2^32 * 16 bytes never reaches the next block's counter.
  uint8_t iv[16] = {};
  iv[4] = block >> 24;
  iv[5] = block >> 16;
  iv[6] = block >> 8;
  iv[7] = block;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  int out = 0;
  return ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, key.data(), iv) == 1 &&
         EVP_EncryptUpdate(ctx.get(), data, &out, data, static_cast<int>(len)) == 1 &&
         static_cast<size_t>(out) == len;
}

bool tag_block(const Key &key, uint32_t block, const uint8_t *cipher, size_t len, Tag *tag) {
  uint8_t mac_key[SHA256_DIGEST_LENGTH];
  tag_key(key, mac_key);
  const uint8_t number[4] = {static_cast<uint8_t>(block), static_cast<uint8_t>(block >> 8),
                             static_cast<uint8_t>(block >> 16), static_cast<uint8_t>(block >> 24)};
  std::vector<uint8_t> input(number, number + sizeof number);
  input.insert(input.end(), cipher, cipher + len);
  unsigned out = 0;
  bool ok = HMAC(EVP_sha256(), mac_key, sizeof mac_key, input.data(), input.size(), tag->data(),
                 &out) != nullptr &&
            out == kTagSize;
  OPENSSL_cleanse(mac_key, sizeof mac_key);
  return ok;
}

}  // namespace qv_rpmb
