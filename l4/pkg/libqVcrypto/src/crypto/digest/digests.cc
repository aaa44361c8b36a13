// MD5 and the SHA family over mbed TLS. The mbed TLS contexts own no memory;
// Final clears them.
#include <mbedtls/md5.h>
#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>
#include <mbedtls/sha512.h>

#include "ps_digest.h"

extern "C" int32_t psMd5Init(psMd5_t *ctx) {
  if (ctx == nullptr) return PS_ARG_FAIL;
  mbedtls_md5_init(&ctx->c);
  return mbedtls_md5_starts_ret(&ctx->c) == 0 ? PS_SUCCESS : PS_FAILURE;
}
extern "C" void psMd5Update(psMd5_t *ctx, const unsigned char *buf, uint32_t len) {
  if (len != 0) mbedtls_md5_update_ret(&ctx->c, buf, len);
}
extern "C" void psMd5Final(psMd5_t *ctx, unsigned char hash[MD5_HASH_SIZE]) {
  mbedtls_md5_finish_ret(&ctx->c, hash);
  mbedtls_md5_free(&ctx->c);
}

extern "C" int32_t psSha1Init(psSha1_t *ctx) {
  if (ctx == nullptr) return PS_ARG_FAIL;
  mbedtls_sha1_init(&ctx->c);
  return mbedtls_sha1_starts_ret(&ctx->c) == 0 ? PS_SUCCESS : PS_FAILURE;
}
extern "C" void psSha1Update(psSha1_t *ctx, const unsigned char *buf, uint32_t len) {
  if (len != 0) mbedtls_sha1_update_ret(&ctx->c, buf, len);
}
extern "C" void psSha1Final(psSha1_t *ctx, unsigned char hash[SHA1_HASH_SIZE]) {
  mbedtls_sha1_finish_ret(&ctx->c, hash);
  mbedtls_sha1_free(&ctx->c);
}

namespace {

int32_t Sha256Start(psSha256_t *ctx, int is224) {
  if (ctx == nullptr) return PS_ARG_FAIL;
  mbedtls_sha256_init(&ctx->c);
  return mbedtls_sha256_starts_ret(&ctx->c, is224) == 0 ? PS_SUCCESS : PS_FAILURE;
}

int32_t Sha512Start(psSha512_t *ctx, int is384) {
  if (ctx == nullptr) return PS_ARG_FAIL;
  mbedtls_sha512_init(&ctx->c);
  return mbedtls_sha512_starts_ret(&ctx->c, is384) == 0 ? PS_SUCCESS : PS_FAILURE;
}

// mbed TLS writes the full 32 or 64 bytes; the short digests are the prefix.
template <size_t kFull, typename Finish>
void FinishInto(unsigned char *hash, size_t size, Finish finish) {
  unsigned char full[kFull];
  finish(full);
  for (size_t i = 0; i < size; ++i) hash[i] = full[i];
}

}  // namespace

extern "C" int32_t psSha224Init(psSha224_t *ctx) { return Sha256Start(ctx, 1); }
extern "C" void psSha224Update(psSha224_t *ctx, const unsigned char *buf, uint32_t len) {
  if (len != 0) mbedtls_sha256_update_ret(&ctx->c, buf, len);
}
extern "C" void psSha224Final(psSha224_t *ctx, unsigned char hash[SHA224_HASH_SIZE]) {
  FinishInto<32>(hash, SHA224_HASH_SIZE,
                 [ctx](unsigned char *full) { mbedtls_sha256_finish_ret(&ctx->c, full); });
  mbedtls_sha256_free(&ctx->c);
}

extern "C" int32_t psSha256Init(psSha256_t *ctx) { return Sha256Start(ctx, 0); }
extern "C" void psSha256Update(psSha256_t *ctx, const unsigned char *buf, uint32_t len) {
  if (len != 0) mbedtls_sha256_update_ret(&ctx->c, buf, len);
}
extern "C" void psSha256Final(psSha256_t *ctx, unsigned char hash[SHA256_HASH_SIZE]) {
  mbedtls_sha256_finish_ret(&ctx->c, hash);
  mbedtls_sha256_free(&ctx->c);
}

extern "C" int32_t psSha384Init(psSha384_t *ctx) { return Sha512Start(ctx, 1); }
extern "C" void psSha384Update(psSha384_t *ctx, const unsigned char *buf, uint32_t len) {
  if (len != 0) mbedtls_sha512_update_ret(&ctx->c, buf, len);
}
extern "C" void psSha384Final(psSha384_t *ctx, unsigned char hash[SHA384_HASH_SIZE]) {
  FinishInto<64>(hash, SHA384_HASH_SIZE,
                 [ctx](unsigned char *full) { mbedtls_sha512_finish_ret(&ctx->c, full); });
  mbedtls_sha512_free(&ctx->c);
}

extern "C" int32_t psSha512Init(psSha512_t *ctx) { return Sha512Start(ctx, 0); }
extern "C" void psSha512Update(psSha512_t *ctx, const unsigned char *buf, uint32_t len) {
  if (len != 0) mbedtls_sha512_update_ret(&ctx->c, buf, len);
}
extern "C" void psSha512Final(psSha512_t *ctx, unsigned char hash[SHA512_HASH_SIZE]) {
  mbedtls_sha512_finish_ret(&ctx->c, hash);
  mbedtls_sha512_free(&ctx->c);
}
