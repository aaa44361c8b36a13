/*
 * Takes a signed TA image apart and offers the separate checks that decide whether it may run.
 * create attaches the dataspace and has parse find the trailer fields, counted from the image's
 * end; the checks then work on pointers into that mapping, which lasts as long as the object. A
 * certificate must be loaded with get_cert or set_cert before check_cert_issuer and
 * verify_signature, and get_storage_counter supplies the value verify_counter compares. Most
 * checks return 0 for success and a distinct code for each kind of failure.
 */
#include "sec_verify_info.h"

#include <stdlib.h>
#include <string.h>

#include <l4/cxx/exceptions>

#include <exception>
#include <new>

#include "sec_cert_store.h"
#include "sec_cert_util.h"
#include "sec_digest_util.h"
#include "sec_log.h"
#include "sec_store_ta.h"
#include "sec_ta_mgr_base.h"
#include "sec_uuid_text.h"
#include "ta_image_record.h"

namespace {
constexpr char kModule[] = "sec_verify_info";

// Trailer fields, counted back from the end of the image.
constexpr uint32_t kMagicFromEnd = 313;
// The fields lie end to end: magic 4 bytes (313 to 309), counter 4 (to 305), certificate digest 32
// (to 273), name digest 16 (to 257), protocol 1 (to 256), then the signature. Changing one size
// moves every offset before it.
constexpr uint32_t kCounterFromEnd = 309;
constexpr uint32_t kCertDigestFromEnd = 305;
constexpr uint32_t kNameDigestFromEnd = 273;
constexpr uint32_t kProtocolFromEnd = 257;
constexpr uint32_t kSignatureFromEnd = 256;
// The protocol decides what the name digest covers: the TA's name for 1, the UUID text for 2.
constexpr int kMaxProtocol = 2;

// The one TA the blacklist holds, and the whitelist with it.
struct Listed_ta {
  // Protocol 2 compares the UUID; the blacklist check for protocol 1 hashes the name instead.
  TEE_UUID uuid;
  char name[32];
};
constexpr Listed_ta kBlacklist[] = {
    {{0x01020304, 0x0506, 0x0708, {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10}}, "QVAGENT"},
};
constexpr Listed_ta kWhitelist[] = {
    {{0x01020304, 0x0506, 0x0708, {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10}}, "QVAGENT"},
    {{0xc09c9c5d, 0xaa50, 0x4b78, {0xb0, 0xe4, 0x6e, 0xda, 0x61, 0x55, 0x6c, 0x3a}}, "KEYMASTER"},
};

// Assembled byte by byte because a field counted from the end can lie at any alignment; 01 02 00
// 00 reads as 513.
uint32_t read_le32(const uint8_t *p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
}  // namespace

Verify_info::Verify_info(const TEE_UUID &uuid, const char *name, Sec_ta_mgr_base *manager)
    : uuid_(uuid), manager_(manager) {
  // tee_name is zeroed and holds at most 40 bytes of the name, without a
  // terminator when the name is that long.
  if (name) memcpy(tee_name_, name, strnlen(name, kTaTeeNameSize));
}

// An image that does not parse still yields an object, whose checks then report it; null means
// that memory ran out or an exception was caught.
Verify_info *Verify_info::create(const TEE_UUID &uuid, const char *name, l4_cap_idx_t content,
                                 uint32_t content_len, Sec_ta_mgr_base *manager) {
  // Declared outside the try block so that the handlers can delete a half-prepared object.
  Verify_info *info = nullptr;
  try {
    info = new (std::nothrow) Verify_info(uuid, name, manager);
    if (info) info->parse(content, content_len);
  } catch (const std::exception &e) {
    qv_pf_log_msg(5, "L4 Runtime error:\n%s", e.what());
    delete info;
    return nullptr;
  } catch (...) {
    qv_pf_log_msg(5, "Unknown Exception\n");
    delete info;
    return nullptr;
  }
  return info;
}

Verify_info::~Verify_info() {
  sec_cert_record_clear(cert_);
  free(cert_);
  detach_memory(region_.addr);
}

// Sets valid_ only at the very end, so each early return leaves an object that the checks refuse.
void Verify_info::parse(l4_cap_idx_t content, uint32_t content_len) {
  content_ = content;
  void *addr = nullptr;
  unsigned long size = 0;
  // content_len is the caller's figure and must fit the dataspace, or the reads from the end would
  // leave the mapping.
  if (attach_dataspace(content, &addr, &size, &region_) != 0 || content_len > size) {
    SEC_LOG_ERR(kModule, "TA content is invalid .\n");
    return;
  }
  image_ = static_cast<const uint8_t *>(addr);
  image_len_ = content_len;
  // An image of exactly the trailer's size has no content and is refused too.
  if (image_len_ <= kTaTrailerSize) {
    SEC_LOG_ERR(kModule, "TA content length is invalid .\n");
    return;
  }
  const uint8_t *end = image_ + image_len_;
  if (read_le32(end - kMagicFromEnd) != kTaTrailerMagic) {
    SEC_LOG_ERR(kModule, "TA format does not support, please check the signature.\n");
    return;
  }
  // The signed conversion matters: four bytes of ff become -1, which verify_counter treats as no
  // counter.
  image_counter_ = static_cast<int32_t>(read_le32(end - kCounterFromEnd));
  cert_digest_ = end - kCertDigestFromEnd;
  name_digest_ = end - kNameDigestFromEnd;
  signature_ = end - kSignatureFromEnd;
  protocol_ = *(end - kProtocolFromEnd);
  // Only the upper bound is tested here; protocol 0 gets past and is refused by verify_imge_type
  // with 4.
  if (protocol_ > kMaxProtocol) {
    SEC_LOG_ERR(kModule,
                "verify protocol is not support, Please check the version of the signature "
                "tool.\n");
    return;
  }
  valid_ = 1;
}

int Verify_info::get_uuid(TEE_UUID *out) const {
  if (!out) return 1;
  *out = uuid_;
  return 0;
}

int Verify_info::get_tee_name(char out[kTaTeeNameSize]) const {
  if (!out) return 1;
  // Without a name the buffer is left as the caller had it. A name of full length has no
  // terminator, so the result must be read with its size.
  if (tee_name_[0]) memcpy(out, tee_name_, kTaTeeNameSize);
  return 0;
}

int Verify_info::verify_imge_type() {
  if (!valid_) return 3;
  // Under protocol 1 the digest belongs to the name and there is no UUID to compare;
  // verify_blacklist uses it.
  if (protocol_ == 1) return 0;
  if (protocol_ != 2) {
    SEC_LOG_ERR(kModule, "is not support verify protocol '%x'\n", protocol_);
    return 4;
  }
  // Protocol 2 binds the image to its UUID: the name digest is the MD5 of
  // the UUID text.
  char text[kSecUuidTextLen + 1];
  sec_uuid_text(uuid_, text);
  uint8_t digest[kTaNameDigestSize];
  uint32_t digest_len = sizeof digest;
  // Exactly the 32 characters are hashed, without the terminator.
  if (qv_digest(SEC_DIGEST_MD5, reinterpret_cast<const uint8_t *>(text), kSecUuidTextLen, digest,
                &digest_len) != 0)
    return 2000;
  if (digest_len != kTaNameDigestSize || memcmp(digest, name_digest_, kTaNameDigestSize) != 0) {
    SEC_LOG_ERR(kModule, "name digest does not match the UUID\n");
    return kVerifyImageType;
  }
  return 0;
}

// Compares the UUID in the image's own configuration record with the one asked for, where
// verify_imge_type looks only at the trailer.
int Verify_info::verify_record_uuid() {
  if (!valid_) return 3;
  // The signed ELF file is read as the loader reads it, so an image the
  // loader would not start for this UUID raises no counter.
  ta_cfg cfg;
  try {
    cfg = ZtaLoader::read_image_ta_cfg(image_, image_len_);
  } catch (const L4::Runtime_error &e) {
    SEC_LOG_ERR(kModule, "TA image is not readable: %s\n", e.extra_str() ? e.extra_str() : e.str());
    return kVerifyFormat;
  }
  // Both UUIDs are turned into text only on a mismatch, for the log.
  if (!sec_uuid_equal(cfg.uuid, uuid_)) {
    char asked[kSecUuidTextLen + 1], record[kSecUuidTextLen + 1];
    sec_uuid_text(uuid_, asked);
    sec_uuid_text(cfg.uuid, record);
    SEC_LOG_ERR(kModule, "TA record names '%s', not '%s'\n", record, asked);
    return kVerifyImageType;
  }
  return 0;
}

// Returns 6 for a listed TA and 0 for one that is not on the list.
int Verify_info::verify_blacklist() {
  if (!valid_) return 3;
  if (protocol_ == 1) {
    // A protocol 1 image carries only the MD5 of its name, so each listed name is hashed and
    // compared with that.
    for (const Listed_ta &ta : kBlacklist) {
      uint8_t digest[kTaNameDigestSize];
      uint32_t digest_len = sizeof digest;
      if (qv_digest(SEC_DIGEST_MD5, reinterpret_cast<const uint8_t *>(ta.name),
                    static_cast<uint32_t>(strlen(ta.name)), digest, &digest_len) != 0)
        return 2000;
      if (digest_len == kTaNameDigestSize && memcmp(digest, name_digest_, digest_len) == 0)
        return 6;
    }
    return 0;
  }
  if (protocol_ == 2) {
    for (const Listed_ta &ta : kBlacklist)
      if (sec_uuid_equal(ta.uuid, uuid_)) return 6;
    return 0;
  }
  SEC_LOG_ERR(kModule, "is not support verify protocol '%x'\n", protocol_);
  return 0;
}

// The opposite sense to the blacklist: 0 means listed, 7 means not. Entries match by UUID, so only
// protocol 2 images can pass.
int Verify_info::verify_whitelist() {
  if (!valid_) return 3;
  if (protocol_ != 2) {
    SEC_LOG_ERR(kModule, "is not support verify protocol '%x'\n", protocol_);
    return 7;
  }
  for (const Listed_ta &ta : kWhitelist)
    if (sec_uuid_equal(ta.uuid, uuid_)) return 0;
  return 7;
}

int Verify_info::get_cert() {
  if (!valid_) return 3;
  // A certificate already loaded, also one given through set_cert, is kept and not looked up
  // again.
  if (cert_) return 0;
  cert_ = static_cast<Sec_cert_record *>(calloc(1, sizeof *cert_));
  if (!cert_) {
    SEC_LOG_ERR(kModule, "Not enough memory.\n");
    return 2;
  }
  // The lookup goes by the digest in the trailer, so the image itself says which certificate
  // signed it.
  if (!manager_ ||
      manager_->get_cert(uuid_, tee_name_, cert_digest_, kTaCertDigestSize, cert_) != 0) {
    SEC_LOG_ERR(kModule, "Query Image Cert Not Exist !\n");
    sec_cert_record_clear(cert_);
    free(cert_);
    // Back to null, so a later call tries again and the other checks see that there is no
    // certificate.
    cert_ = nullptr;
    return 8;
  }
  return 0;
}

// Unlike the other checks this returns non-zero for success: 0 covers an invalid image, a missing
// store and an untrusted certificate. It needs only the trailer's digest, not a loaded
// certificate.
int Verify_info::is_cert_valid() {
  if (!valid_) return 0;
  Sec_cert_store *store = Sec_cert_store::get();
  if (!store) {
    SEC_LOG_ERR(kModule, "Get Cert Failed!\n");
    return 0;
  }
  return store->is_cert_trusted(cert_digest_, kTaCertDigestSize);
}

// A missing certificate or manager counts as an untrusted issuer and gives 9.
int Verify_info::check_cert_issuer() {
  if (!valid_) return 3;
  if (!cert_ || !manager_ ||
      !manager_->is_issuer_trusted(cert_->der, static_cast<uint32_t>(cert_->der_len))) {
    SEC_LOG_ERR(kModule, "Verify Cert Signature Failed !\n");
    return 9;
  }
  return 0;
}

int Verify_info::verify_signature() {
  if (!valid_) return 3;
  if (!cert_) return 8;
  if (cert_->type < 1 || cert_->type > 4) return 11;
  // The signed range is everything before the signature, so the counter, both digests and the
  // protocol byte are covered along with the ELF file.
  if (verify_image(cert_->der, static_cast<uint32_t>(cert_->der_len), image_,
                   image_len_ - kTaSignatureSize, signature_, kTaSignatureSize) != 0)
    return 12;
  return 0;
}

// On failure it returns -1 and leaves stored_counter_ as it was; only a successful read replaces
// it.
int Verify_info::get_storage_counter() {
  int32_t counter = 0;
  if (Sec_store_ta::instance().get_stored_counter(uuid_, &counter) != kSecTaOk) return -1;
  stored_counter_ = counter;
  return counter;
}

// Refuses images older than the last accepted one. With 5 stored, an image with 3 gives 15, one
// with 5 passes without a write, and one with 7 passes and stores 7. That write outlasts this
// object, so the checks on the image's origin belong before this call.
int Verify_info::verify_counter() {
  if (image_counter_ == -1) {
    SEC_LOG_ERR(kModule, "VERIFY COUNTER Failed, image counter is not existed!\n");
    return 14;
  }
  if (stored_counter_ == -1) {
    SEC_LOG_ERR(kModule, "VERIFY COUNTER Failed, storage counter is not existed!\n");
    return 13;
  }
  if (image_counter_ < stored_counter_) {
    SEC_LOG_ERR(kModule, "VERIFY COUNTER Failed: image(%d) < storage(%d) !!!\n", image_counter_,
                stored_counter_);
    return 15;
  }
  qv_pf_log_msg(2, "VERIFY Counter Passed, image(%d) >= storage(%d)!!!\n", image_counter_,
                stored_counter_);
  if (stored_counter_ < image_counter_) {
    qv_pf_log_msg(2, "Update counter value from (%d) to (%d)\n", stored_counter_, image_counter_);
    // A counter the device did not take would let an older image back in.
    if (Sec_store_ta::instance().update_stored_counter(uuid_, image_counter_) != kSecTaOk) {
      SEC_LOG_ERR(kModule, "UPDATE COUNTER Failed\n");
      return 16;
    }
    // Follows the device only after the update succeeded, so a repeated call finds equal counters
    // and writes nothing.
    stored_counter_ = image_counter_;
  }
  qv_pf_log_msg(3, "VERIFY Counter Passed!\n");
  return 0;
}

// Copies the DER bytes, so the caller keeps its buffer. A certificate can be set once; a second
// call returns 1 and leaves the first in place.
int Verify_info::set_cert(int type, const uint8_t *der, uint32_t len) {
  if (type < 0 || type > 5 || !der || len == 0) return 1;
  if (cert_) {
    SEC_LOG_ERR(kModule, "The certificate has been initialized and cannot be set.\n");
    return 1;
  }
  cert_ = static_cast<Sec_cert_record *>(calloc(1, sizeof *cert_));
  uint8_t *copy = static_cast<uint8_t *>(malloc(len));
  // Either allocation may have failed alone; free accepts null, so both are released without
  // asking which.
  if (!cert_ || !copy) {
    SEC_LOG_ERR(kModule, "Not enough memory.\n");
    free(copy);
    free(cert_);
    cert_ = nullptr;
    return -1;
  }
  memcpy(copy, der, len);
  // From here the record holds the copy, so the failure path below clears the record and does not
  // free the copy itself.
  cert_->der = copy;
  cert_->der_len = static_cast<int>(len);
  cert_->type = kSecCertRecordSet;
  uint32_t digest_len = kSecCertDigestLen;
  const int rc = qv_digest(SEC_DIGEST_SHA256, copy, len, cert_->digest, &digest_len);
  if (rc != 0) {
    SEC_LOG_ERR(kModule, "Calculate hash failed !\n");
    sec_cert_record_clear(cert_);
    free(cert_);
    cert_ = nullptr;
    return rc;
  }
  cert_->digest_len = kSecCertDigestLen;
  return 0;
}
