/*
 * Loads the device key and enciphers or deciphers single blocks in place with AES-256-CBC. The
 * cipher key and the IV key are both derived from the device key by HMAC-SHA256 under different
 * labels. The IV is the block number encrypted under the IV key, so equal data in two blocks gives
 * different ciphertext, and deciphering needs the number used to encipher. Success means only that
 * the cipher ran: changed data is not detected here.
 */
#include "rpmb_cipher.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace qv_rpmb {
namespace {

// For tests and development only; a device's key comes from its setting.
constexpr char kTestOnlyKeyHex[] =
    "51560d7e2c4b9a31f0e8d6c5b4a3928170615f4e3d2c1b0a99887766554433ab";

// Returns -1 for anything that is not a hex digit, which parse_key takes as a refusal.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parse_key(const char *hex, size_t len, Key *key) {
  // Exactly two digits per key byte; shorter or longer text is refused. The pair "5f" becomes 5 <<
  // 4 | 15 = 95.
  if (len != 2 * key->size()) return false;
  for (size_t i = 0; i < key->size(); ++i) {
    int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    (*key)[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

bool key_from_file(const char *path, Key *key) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // Room for 64 digits, a newline and one byte more, so that a file that is too long shows up as a
  // wrong length instead of being cut to a valid key.
  char text[2 * 32 + 2];
  ssize_t n = read(fd, text, sizeof text);
  close(fd);
  // A failed read counts as empty text, which parse_key then refuses.
  size_t len = n > 0 ? static_cast<size_t>(n) : 0;
  if (len > 0 && text[len - 1] == '\n') --len;
  bool ok = parse_key(text, len, key);
  // OPENSSL_cleanse is used because a plain memset of a buffer about to go out of scope may be
  // optimised away.
  OPENSSL_cleanse(text, sizeof text);
  return ok;
}

// Keys of their own for the cipher and the IVs, so the device key (the MAC
// key of the frames) serves one purpose.
void derive(const Key &device_key, const char *label, uint8_t out[32]) {
  unsigned len = 0;
  HMAC(EVP_sha256(), device_key.data(), static_cast<int>(device_key.size()),
       reinterpret_cast<const uint8_t *>(label), std::strlen(label), out, &len);
}

bool block_iv(const Key &device_key, uint32_t block, uint8_t iv[16]) {
  uint8_t essiv_key[32];
  derive(device_key, "qv-rpmb-essiv", essiv_key);
  uint8_t number[16] = {};
  // The number sits big-endian in the last four bytes: block 258 ends in 00 00 01 02. Changing
  // this layout would make blocks already stored undecipherable.
  number[12] = static_cast<uint8_t>(block >> 24);
  number[13] = static_cast<uint8_t>(block >> 16);
  number[14] = static_cast<uint8_t>(block >> 8);
  number[15] = static_cast<uint8_t>(block);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  int out = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, essiv_key, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
            EVP_EncryptUpdate(ctx.get(), iv, &out, number, sizeof number) == 1 && out == 16;
  OPENSSL_cleanse(essiv_key, sizeof essiv_key);
  return ok;
}

bool cbc_block(const Key &device_key, uint32_t block, uint8_t *data, size_t len, int encrypt) {
  // Padding is off so that the ciphertext keeps the block's length, which CBC allows only for
  // multiples of 16 bytes.
  if (len % 16 != 0) return false;
  uint8_t key[32], iv[16];
  derive(device_key, "qv-rpmb-cbc", key);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  int out = 0;
  // The IV must be filled in before the cipher is set up with it; && keeps that order and stops at
  // the first failure.
  bool ok = block_iv(device_key, block, iv) && ctx &&
            EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv, encrypt) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
            EVP_CipherUpdate(ctx.get(), data, &out, data, static_cast<int>(len)) == 1 &&
            static_cast<size_t>(out) == len;
  OPENSSL_cleanse(key, sizeof key);
  return ok;
}

}  // namespace

bool load_device_key(Key *key) {
  const char *file = std::getenv("QV_RPMB_KEY_FILE");
  // A key file that is named but cannot be used is a failure; the other sources are not tried.
  if (file && *file) return key_from_file(file, key);
  const char *hex = std::getenv("QV_RPMB_KEY");
  if (!hex || !*hex) hex = kTestOnlyKeyHex;
  return parse_key(hex, std::strlen(hex), key);
}

bool encipher_block(const Key &device_key, uint32_t block, uint8_t *data, size_t len) {
  return cbc_block(device_key, block, data, len, 1);
}

bool decipher_block(const Key &device_key, uint32_t block, uint8_t *data, size_t len) {
  return cbc_block(device_key, block, data, len, 0);
}

}  // namespace qv_rpmb
