/*
 * Reads a DER certificate, takes its RSA modulus and encrypts the 32-byte log key under it with
 * PKCS#1 v1.5 padding. read_whole supplies the file's bytes and draw_random the random padding.
 * The first step that fails ends the work with false, and the destructors of Cert and Rsa_key free
 * the mbedtls contexts on each way out.
 */
#include "log_key_blob.h"

#include <fcntl.h>
#include <mbedtls/rsa.h>
#include <mbedtls/x509_crt.h>
#include <qv_pf_cp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "seckey_kdf.h"
#include "seckey_log.h"
#include "seckey_settings.h"

namespace seckey {

namespace {

// Takes only a regular file of 1 to 1048575 bytes. read may return less than asked, so the loop
// runs until the size from fstat is reached; a 0 before that, as when the file has shrunk, is a
// failure. out may then already be resized and partly filled.
bool read_whole(char const *path, std::vector<uint8_t> *out) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size < (1 << 20);
  if (ok) {
    out->resize(size_t(st.st_size));
    size_t got = 0;
    while (ok && got < out->size()) {
      ssize_t n = read(fd, out->data() + got, out->size() - got);
      ok = n > 0;
      if (ok) got += size_t(n);
    }
  }
  close(fd);
  return ok;
}

// Has the signature mbedtls wants of a random source. Long requests are split: 2500 bytes are
// drawn as 1024, 1024 and 452.
int draw_random(void *, unsigned char *out, size_t len) {
  while (len > 0) {
    uint32_t n = len > 1024 ? 1024 : uint32_t(len);
    if (qv_pf_cp_rd_random(nullptr, out, n) != 0) return -1;
    out += n;
    len -= n;
  }
  return 0;
}

struct Cert {
  Cert() { mbedtls_x509_crt_init(&crt); }
  ~Cert() { mbedtls_x509_crt_free(&crt); }
  mbedtls_x509_crt crt;
};

struct Rsa_key {
  Rsa_key() { mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, 0); }
  ~Rsa_key() { mbedtls_rsa_free(&rsa); }
  mbedtls_rsa_context rsa;
};

}  // namespace

bool encrypt_log_key(char const *cert_path, uint8_t const *log_key, uint8_t *blob) {
  std::vector<uint8_t> der;
  if (!read_whole(cert_path, &der)) {
    SECKEY_ERR("read cert failed\n");
    return false;
  }
  Cert cert;
  if (mbedtls_x509_crt_parse_der(&cert.crt, der.data(), der.size()) != 0 ||
      mbedtls_pk_get_type(&cert.crt.pk) != MBEDTLS_PK_RSA) {
    SECKEY_ERR("parse cert failed\n");
    return false;
  }
  mbedtls_rsa_context *cert_rsa = mbedtls_pk_rsa(cert.crt.pk);
  // n and out have fixed sizes of 256 bytes, and the encryption writes as many bytes as the
  // modulus has, so no other size may pass.
  if (mbedtls_rsa_get_len(cert_rsa) != kRsaModulusSize) {
    SECKEY_ERR("get rsa nlen failed\n");
    return false;
  }
  uint8_t n[kRsaModulusSize];
  int r = mbedtls_rsa_export_raw(cert_rsa, n, sizeof(n), nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
  if (r != 0) {
    SECKEY_ERR("call pstm_init_for_read_unsigned_bin failed! error:%d\n", r);
    return false;
  }
  // The certificate's own exponent is not used: the log key is always
  // encrypted for 65537.
  static uint8_t const e[] = {0x01, 0x00, 0x01};
  Rsa_key key;
  if (mbedtls_rsa_import_raw(&key.rsa, n, sizeof(n), nullptr, 0, nullptr, 0, nullptr, 0, e,
                             sizeof(e)) != 0 ||
      mbedtls_rsa_complete(&key.rsa) != 0) {
    SECKEY_ERR("get rsa pub failed\n");
    return false;
  }
  // Encrypted into a local buffer first, so that a failure cannot leave blob half written.
  uint8_t out[kLogBlobSize];
  if (mbedtls_rsa_pkcs1_encrypt(&key.rsa, draw_random, nullptr, MBEDTLS_RSA_PUBLIC, kKeySize,
                                log_key, out) != 0) {
    SECKEY_ERR("rsa enc failed\n");
    return false;
  }
  std::memcpy(blob, out, kLogBlobSize);
  SECKEY_LOG(3, "rsa enc success\n");
  return true;
}

}  // namespace seckey
