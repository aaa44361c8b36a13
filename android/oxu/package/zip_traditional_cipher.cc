/*
 * Runs the three-key stream cipher of traditional zip encryption over one entry. The constructor
 * mixes the password into the keys, Header comes next, and Encrypt carries on from the keys Header
 * left. One object therefore serves one entry, whose data may be passed in successive pieces.
 */
#include "zip_traditional_cipher.h"

#include <sys/random.h>

#include <cstring>

#include <zlib.h>

namespace {

// zlib's crc32 inverts the value on entry and on exit; the two XORs cancel that and leave the bare
// one-byte step the keys need.
uint32_t CrcByte(uint32_t crc, uint8_t byte) {
  return static_cast<uint32_t>(crc32(crc ^ 0xffffffffu, &byte, 1)) ^ 0xffffffffu;
}

}  // namespace

ZipTraditionalCipher::ZipTraditionalCipher(const char* password)
    : keys_{0x12345678u, 0x23456789u, 0x34567890u} {
  for (const char* p = password; p != nullptr && *p != '\0'; ++p) Update(static_cast<uint8_t>(*p));
}

ZipTraditionalCipher::~ZipTraditionalCipher() {
  // The keys are derived from the password.
  volatile uint32_t* keys = keys_;
  for (int i = 0; i < 3; ++i) keys[i] = 0;
}

void ZipTraditionalCipher::Update(uint8_t plain) {
  keys_[0] = CrcByte(keys_[0], plain);
  keys_[1] = (keys_[1] + (keys_[0] & 0xffu)) * 134775813u + 1u;
  keys_[2] = CrcByte(keys_[2], static_cast<uint8_t>(keys_[1] >> 24));
}

uint8_t ZipTraditionalCipher::Encode(uint8_t plain) {
  uint16_t temp = static_cast<uint16_t>(keys_[2] | 2u);
  uint8_t cipher = plain ^ static_cast<uint8_t>((temp * (temp ^ 1u)) >> 8);
  // The keys advance on the plain byte, after the cipher byte was made, so a reader can decrypt a
  // byte first and then follow.
  Update(plain);
  return cipher;
}

void ZipTraditionalCipher::Header(uint32_t crc, uint8_t out[kZipCryptHeaderSize]) {
  uint8_t plain[kZipCryptHeaderSize] = {};
  if (getrandom(plain, kZipCryptHeaderSize - 2, 0) != static_cast<ssize_t>(kZipCryptHeaderSize - 2)) {
    // The random bytes only vary the stream; the check bytes carry meaning.
    std::memset(plain, 0x5c, kZipCryptHeaderSize - 2);
  }
  // For a CRC of 0xAABBCCDD the last two plain bytes are 0xBB and 0xAA.
  plain[kZipCryptHeaderSize - 2] = static_cast<uint8_t>(crc >> 16);
  plain[kZipCryptHeaderSize - 1] = static_cast<uint8_t>(crc >> 24);
  for (size_t i = 0; i < kZipCryptHeaderSize; ++i) out[i] = Encode(plain[i]);
}

void ZipTraditionalCipher::Encrypt(uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) data[i] = Encode(data[i]);
}
