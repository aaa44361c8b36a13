/*
 * Turns DER bytes into certificate records and checks them: that they parse and are in date, that
 * a chain leads to a root, or that a signature matches a certificate's key. Each of these checks
 * starts in parse_cert_x509, which applies the process-wide validity switch, and keeps its records
 * in a CertFree so that every return releases them. Chain checks then walk the linked records in
 * ValidateChain. Image checks copy the RSA key out of the record, hand it to rsa_verify_data and
 * destroy the copy.
 */
#include "sec_cert_util.h"

#include <stdlib.h>
#include <string.h>

#include "sec_log.h"

namespace {

constexpr const char *kModule = "sec_cert_util";
// These three codes come from ValidateChain and show up in the log; verify_cert_chain turns them
// into -1 for its callers.
constexpr int kNoIssuer = -36;
constexpr int kNotForTls = -37;
constexpr int kPathLen = -38;

int g_validity_check = 0;

struct CertFree {
  psX509Cert_t *c = nullptr;
  ~CertFree() { psX509FreeCert(c); }
};

// Whether issuer's path-length constraint allows `below` CA certificates
// between it and the leaf.
bool PathLenAllows(const psX509Cert_t *issuer, int below) {
  // A negative constraint means the issuer sets no limit. With a constraint of 0, below may be 0
  // but not 1.
  return issuer->extensions.bc.pathLenConstraint < 0 || below <= issuer->extensions.bc.pathLenConstraint;
}

// Climbs from the leaf through the image's own links, then looks for a root that authenticates the
// topmost certificate. For a leaf and one intermediate, index is 0 when the intermediate is
// checked and 1 at the root, so a root with constraint 0 refuses that chain.
int ValidateChain(psX509Cert_t *roots, psX509Cert_t *image) {
  int index = 0;  // 0 is the leaf
  psX509Cert_t *last = image;
  for (psX509Cert_t *c = image; c->next != nullptr; c = c->next, ++index) {
    psX509Cert_t *failed = nullptr;
    int rc = psX509AuthenticateCert(nullptr, c, c->next, &failed, nullptr, nullptr);
    if (rc < 0) return rc;
    // Certificates below the issuer at index + 1, not counting the leaf.
    if (!PathLenAllows(c->next, index)) {
      SEC_LOG_INFO(2, "Authentication failed due to X.509 pathLen\n");
      return kPathLen;
    }
    last = c->next;
  }
  int rc = kNoIssuer;
  for (psX509Cert_t *r = roots; r != nullptr; r = r->next) {
    psX509Cert_t *failed = nullptr;
    int auth = psX509AuthenticateCert(nullptr, last, r, &failed, nullptr, nullptr);
    // Running out of memory says nothing about this root, so it ends the search instead of
    // counting as a mismatch.
    if (auth == PS_MEM_FAIL) return auth;
    if (auth != PS_SUCCESS) continue;
    // A root that authenticates the chain but breaks its path length is final; later roots are not
    // tried.
    if (!PathLenAllows(r, index)) {
      SEC_LOG_INFO(2, "Authentication failed due to X.509 pathLen\n");
      return kPathLen;
    }
    rc = 0;
    break;
  }
  if (rc != 0) return rc;
  const uint32_t eku = image->extensions.ekuFlags;
  // Zero flags place no limit on use. Only the leaf is examined here, not its issuers.
  if (eku != 0 &&
      !(eku & (EXT_KEY_USAGE_TLS_SERVER_AUTH | EXT_KEY_USAGE_TLS_CLIENT_AUTH | EXT_KEY_USAGE_ANY))) {
    SEC_LOG_INFO(2, "End-entity certificate not for TLS usage!\n");
    return kNotForTls;
  }
  return 0;
}

}  // namespace

void set_cert_validity_check(int on) { g_validity_check = on ? 1 : 0; }
int get_cert_validity_check(void) { return g_validity_check; }

int parse_cert_x509(psX509Cert_t **cert, int check, const uint8_t *der, uint32_t len) {
  if (cert == nullptr || der == nullptr || len == 0) {
    SEC_LOG_ERR(kModule, "check parameters failed! error");
    return -1;
  }
  *cert = nullptr;
  uint8_t *copy = static_cast<uint8_t *>(malloc(len));
  if (copy == nullptr) {
    SEC_LOG_ERR(kModule, "Not enough memory.");
    return -1;
  }
  // The parser works on a private copy, freed straight after the call, so the records must not
  // keep pointers into it.
  memcpy(copy, der, len);
  psX509Cert_t *parsed = nullptr;
  int rc = psX509ParseCert(nullptr, copy, len, &parsed, 0);
  free(copy);
  if (rc < 0) {
    SEC_LOG_ERR(kModule, "Parse cert failed: %d!", rc);
    return rc == PS_MEM_FAIL ? -1 : -2;
  }
  if (check && g_validity_check) {
    // The walk covers the whole chain, so one flagged intermediate refuses all of it.
    for (psX509Cert_t *c = parsed; c != nullptr; c = c->next) {
      if (c->authFailFlags != 0) {
        SEC_LOG_ERR(kModule, "Cert is not valid: %d!", int(c->authFailFlags));
        psX509FreeCert(parsed);
        return -3;
      }
    }
  }
  *cert = parsed;
  return 0;
}

int verify_cert(const uint8_t *der, uint32_t len) {
  if (der == nullptr || len == 0) {
    SEC_LOG_ERR(kModule, "cert Data is empty!");
    return -1;
  }
  CertFree cert;
  int rc = parse_cert_x509(&cert.c, 1, der, len);
  if (rc != 0) SEC_LOG_ERR(kModule, "Parse cert failed %d!", rc);
  return rc;
}

// The check flag applies to roots and image alike, and every failure is folded into -1 with the
// detail left to the log.
int verify_cert_chain(const uint8_t *root, uint32_t root_len, const uint8_t *image, uint32_t image_len,
                      int check) {
  CertFree roots, chain;
  if (parse_cert_x509(&roots.c, check, root, root_len) != 0) {
    SEC_LOG_ERR(kModule, "Parse root cert failed!");
    return -1;
  }
  if (parse_cert_x509(&chain.c, check, image, image_len) != 0) {
    SEC_LOG_ERR(kModule, "Parse image cert failed!");
    return -1;
  }
  int rc = ValidateChain(roots.c, chain.c);
  if (rc != 0) {
    SEC_LOG_ERR(kModule, "Verify cert x509 failed: %d!", rc);
    SEC_LOG_ERR(kModule, "Verify image cert failed!");
    return -1;
  }
  return 0;
}

// Copies both parts into new heap buffers that rsa_key_destroy releases. A key that already held
// buffers would lose them, hence the rule that it be empty.
int get_rsa_pubkey_from_cert(sec_rsa_key *key, const psX509Cert_t *cert) {
  if (key == nullptr || cert == nullptr || cert->pubKeyAlgorithm != OID_RSA_KEY_ALG ||
      cert->publicKey.type != PS_RSA)
    return -1;
  const psRsaKey_t &rsa = cert->publicKey.key.rsa;
  struct {
    const pstm_int *from;
    sec_rsa_part *to;
  } parts[] = {{&rsa.N, &key->n}, {&rsa.e, &key->e}};
  for (auto &part : parts) {
    const int size = pstm_unsigned_bin_size(part.from);
    part.to->data = size > 0 ? static_cast<uint8_t *>(malloc(size_t(size))) : nullptr;
    if (part.to->data == nullptr || pstm_to_unsigned_bin(nullptr, part.from, part.to->data) != PS_SUCCESS) {
      // If e fails after n was copied, this releases n as well, so the caller gets no half-filled
      // key.
      rsa_key_destroy(key);
      return -1;
    }
    part.to->len = uint32_t(size);
  }
  return 0;
}

int verify_image(const uint8_t *cert_der, uint32_t cert_len, const uint8_t *data, uint32_t data_len,
                 const uint8_t *sig, uint32_t sig_len) {
  if (cert_der == nullptr || cert_len == 0 || data == nullptr || sig == nullptr) {
    SEC_LOG_ERR(kModule, "check parameters failed! error");
    return -1;
  }
  CertFree cert;
  // The check flag is 0, so validity dates are not consulted here even while the switch is on.
  if (parse_cert_x509(&cert.c, 0, cert_der, cert_len) != 0) return -1;
  if (cert.c->pubKeyAlgorithm != OID_RSA_KEY_ALG) {
    SEC_LOG_ERR(kModule, "pubKey Algorithm not support!");
    return -1;
  }
  sec_rsa_key key{};
  if (get_rsa_pubkey_from_cert(&key, cert.c) != 0) {
    SEC_LOG_ERR(kModule, "Parse rsa pubkey failed!");
    return -1;
  }
  int rc = rsa_verify_data(3, &key, data, data_len, sig, sig_len);
  rsa_key_destroy(&key);
  return rc;
}
