// Checks of an RSA signature block, the signature already raised to the
// public exponent (RFC 8017 8.1.2 and 8.2.2: EMSA-PSS and
// EMSA-PKCS1-v1_5). One implementation for every verifier of the library.
#ifndef QV_CRYPTO_PUBKEY_RSA_SIGNATURE_BLOCK_H
#define QV_CRYPTO_PUBKEY_RSA_SIGNATURE_BLOCK_H

#include <stddef.h>
#include <stdint.h>

#include "crypto/digest/digest_kind.h"

namespace qv::rsa {

// What a block says about the hash; callers map it to their own codes.
enum class BlockVerdict {
  kValid,
  kMalformed,   // not of the modulus' shape: a bit above emBits is set
  kBadPadding,  // the encoding's fixed bytes are wrong
  kMismatch,    // well formed, but for another hash or digest
};

// PKCS#1 v1.5: T of a k-byte block 00 01 FF..FF 00 T with at least 8 FF
// bytes, or null (*tlen 0) for a block not so padded.
const uint8_t *Pkcs1V15Payload(const uint8_t *block, size_t k, size_t *tlen);

// T is exactly the DigestInfo of kind over digest (Size(kind) bytes):
// lengths, OID, NULL parameters and an OCTET STRING that ends T.
bool IsDigestInfoOf(digest::Kind kind, const uint8_t *t, size_t tlen, const uint8_t *digest);

// Both steps: a k-byte PKCS#1 v1.5 block for digest under kind.
BlockVerdict CheckPkcs1V15Block(const uint8_t *block, size_t k, digest::Kind kind,
                                const uint8_t *digest);

// Where the salt lies in a PSS block whose padding holds.
struct PssSalt {
  const uint8_t *p = nullptr;
  size_t len = 0;
};

// PSS with MGF1 of the same digest and a salt of any length. block holds
// the k bytes of the opened signature of a modulus of mod_bits bits (EM is
// then one byte shorter when mod_bits - 1 is a multiple of 8, and the
// block's first byte must be zero); it is unmasked in place. hash is
// mHash, hashlen bytes as given. salt, when not null, is set to the
// block's salt whenever the padding holds (also for kMismatch).
BlockVerdict CheckPssBlock(uint8_t *block, size_t k, size_t mod_bits, digest::Kind kind,
                           const uint8_t *hash, size_t hashlen, PssSalt *salt = nullptr);

// Length of EM for a modulus of mod_bits bits: emBits = mod_bits - 1.
inline size_t PssEncodedLength(size_t mod_bits) { return mod_bits == 0 ? 0 : (mod_bits + 6) / 8; }

}  // namespace qv::rsa

#endif
