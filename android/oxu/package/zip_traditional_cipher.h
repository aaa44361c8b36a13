// Traditional zip encryption of an entry's compressed bytes: the 12-byte
// encryption header (random bytes, its last byte the high byte of the
// entry's CRC-32, which readers check the password against) and the stream
// cipher over the data.
#ifndef OXU_ZIP_TRADITIONAL_CIPHER_H_
#define OXU_ZIP_TRADITIONAL_CIPHER_H_

#include <cstddef>
#include <cstdint>

inline constexpr size_t kZipCryptHeaderSize = 12;
// General purpose flag bit 0: the entry is encrypted.
inline constexpr unsigned long kZipEncryptedFlag = 1;

class ZipTraditionalCipher {
 public:
  explicit ZipTraditionalCipher(const char* password);
  ~ZipTraditionalCipher();
  // The encrypted header of an entry whose CRC-32 is crc.
  void Header(uint32_t crc, uint8_t out[kZipCryptHeaderSize]);
  // Encrypts size bytes in place.
  void Encrypt(uint8_t* data, size_t size);

 private:
  uint8_t Encode(uint8_t plain);
  void Update(uint8_t plain);
  uint32_t keys_[3];
};

#endif  // OXU_ZIP_TRADITIONAL_CIPHER_H_
