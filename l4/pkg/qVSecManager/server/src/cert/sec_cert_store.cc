/*
 * Reads certificates from boot modules into fixed slots, each with its DER bytes and their SHA-256
 * digest, and answers lookups and trust questions from them. The first get() creates one shared
 * store and fills it; release() drops it, so pointers taken earlier dangle and the next get()
 * loads again. Loading goes module by module through load_cert_by_path, and a failed module leaves
 * its slot empty without stopping the others. find_cert hands out copies, so a caller's record
 * does not depend on the store's lifetime.
 */
#include "sec_cert_store.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "sec_cert_util.h"
#include "sec_digest_util.h"
#include "sec_file_util.h"
#include "sec_log.h"
#include "sec_mem_util.h"
#include "sec_uuid_text.h"
#include "sec_verify_strategy.h"

namespace {
constexpr char kModule[] = "sec_cert_store";

Sec_cert_store *g_store = nullptr;

// Slot 0 is never filled here: custom keys take 1 to 4 and per-TA certificates 5 to 8. Lookups
// skip the rest as empty.
constexpr int kFirstCustomSlot = 1;
constexpr const char *kCustomKeyModules[] = {"rom/key_custom0", "rom/key_custom1",
                                             "rom/key_custom2", "rom/key_custom3"};
constexpr int kFirstTaSlot = 5;
// The per-TA slots: "rom/" + the TA's UUID text + ".cert".
constexpr TEE_UUID kTaSlotUuids[] = {
    {0x93feffcc, 0xd8ca, 0x11e7, {0x96, 0xc7, 0xc7, 0xa2, 0x1a, 0xcb, 0x49, 0x32}},
    {0x01020304, 0x0506, 0x0708, {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10}},
    {0x08010203, 0x0000, 0x0000, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {0xd91f322a, 0xd5a4, 0x41d5, {0x95, 0x51, 0x10, 0xed, 0xa3, 0x27, 0x2f, 0xc0}},
};

// Builds the value byte by byte, so p needs no alignment: bytes 00 03 00 00 give 0x300, or 768.
uint32_t read_le32(const uint8_t *p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// One boot module read into a dataspace and attached; released in the
// order that leaves nothing mapped over freed memory: detach, then free.
struct Rom_module {
  l4re_ds_t ds = L4_INVALID_CAP;
  Sec_ds_region region = {nullptr, L4_INVALID_CAP};
  const uint8_t *bytes = nullptr;
  uint32_t len = 0;
  ~Rom_module() {
    detach_memory(region.addr);
    if (!l4_is_invalid_cap(ds)) free_memory(ds);
  }
};

// Frees the parsed certificate on every return path.
struct Parsed_cert {
  psX509Cert_t *cert = nullptr;
  ~Parsed_cert() {
    if (cert) psX509FreeCert(cert);
  }
};
}  // namespace

Sec_cert_store *Sec_cert_store::get() {
  if (!g_store) {
    g_store = new (std::nothrow) Sec_cert_store();
    if (!g_store) return nullptr;
  }
  if (!g_store->loaded_) g_store->load_all();
  return g_store;
}

void Sec_cert_store::release() {
  delete g_store;
  g_store = nullptr;
}

Sec_cert_store::~Sec_cert_store() { clear_all(); }

// Dropping loaded_ first makes find_cert and is_cycle_time_valid refuse while the slots are empty.
void Sec_cert_store::clear_all() {
  loaded_ = 0;
  for (Sec_cert_record &s : slots_) sec_cert_record_clear(&s);
  sec_cert_record_clear(&ca_);
  sec_cert_record_clear(&cycle_time_);
}

void Sec_cert_store::load_all() {
  load_cert_by_path(&ca_, "rom/ca.cert", kSecCertCa);
  load_cert_by_path(&cycle_time_, "rom/cycle_time_cert.cert", kSecCertCa);
  for (int i = 0; i < 4; ++i)
    load_cert_by_path(&slots_[kFirstCustomSlot + i], kCustomKeyModules[i], kSecCertCustomKey);
  for (int i = 0; i < 4; ++i) {
    char text[kSecUuidTextLen + 1];
    char path[64];
    sec_uuid_text(kTaSlotUuids[i], text);
    snprintf(path, sizeof path, "rom/%s.cert", text);
    // The UUID is recorded even if the load below fails; find_cert skips an empty slot before
    // looking at it.
    slot_uuid_[kFirstTaSlot + i] = kTaSlotUuids[i];
    load_cert_by_path(&slots_[kFirstTaSlot + i], path, kSecCertTa);
  }
  // Set whatever the loads returned, so later get() calls do not read the modules again.
  loaded_ = 1;
}

int Sec_cert_store::load_cert_by_path(Sec_cert_record *slot, const char *path, int type) {
  if (!slot || !path || !*path) return -1;
  // Clearing first means that a failed reload leaves the slot empty, not holding the old
  // certificate.
  sec_cert_record_clear(slot);
  Rom_module module;
  int rc = read_rom_file_ds(path, &module.ds, &module.len);
  if (rc != 0) {
    // Stops the destructor from freeing a dataspace after a failed read.
    module.ds = L4_INVALID_CAP;
    qv_pf_log_msg(5, "read cert failed !\n");
    return rc;
  }
  void *addr = nullptr;
  unsigned long size = 0;
  rc = attach_dataspace(module.ds, &addr, &size, &module.region);
  if (rc != 0) {
    qv_pf_log_msg(5, "attach dataspace failed !\n");
    return rc;
  }
  // The file's length, never the dataspace's, bounds what is read.
  if (module.len > size) return -1;
  module.bytes = static_cast<const uint8_t *>(addr);
  // This also keeps the subtraction of 4 from wrapping in the custom-key check below.
  if (module.len < 4) return 0;

  const uint8_t *der = module.bytes;
  uint32_t der_len = module.len;
  if (type == kSecCertCustomKey) {
    // A custom-key module is a 4-byte length followed by the DER bytes. In a 1000-byte module the
    // length may be at most 996; bytes after the certificate are ignored.
    const uint32_t n = read_le32(module.bytes);
    // The length word must fit the bytes behind it.
    if (n < 4 || n > kCustomKeyMaxLen || n > module.len - 4) {
      SEC_LOG_ERR(kModule, "%s: certificate length %u out of range", path, n);
      return 0;
    }
    der = module.bytes + 4;
    der_len = n;
  }

  // Parsing only proves that the bytes form a certificate; the slot keeps the raw DER, not the
  // parsed object.
  Parsed_cert parsed;
  rc = parse_cert_x509(&parsed.cert, 0, der, der_len);
  if (rc != 0) {
    qv_pf_log_msg(5, "Failed to parse %s, err:%d.\n", path, rc);
    return rc;
  }
  // The module is unmapped on return, so the slot needs its own copy.
  slot->der = static_cast<uint8_t *>(malloc(der_len));
  if (!slot->der) {
    SEC_LOG_ERR(kModule, "Not enough memory.");
    return -2;
  }
  memcpy(slot->der, der, der_len);
  slot->der_len = static_cast<int>(der_len);
  uint32_t digest_len = kSecCertDigestLen;
  rc = qv_digest(SEC_DIGEST_SHA256, slot->der, der_len, slot->digest, &digest_len);
  if (rc != 0) {
    qv_pf_log_msg(5, "Calculate hash failed !\n");
    // Frees the DER copy already stored, so no slot is left half filled.
    sec_cert_record_clear(slot);
    return rc;
  }
  slot->digest_len = kSecCertDigestLen;
  // Set last: a type other than empty marks a record with both DER and digest in place.
  slot->type = type;
  return 0;
}

int Sec_cert_store::find_cert(const TEE_UUID &uuid, const uint8_t *digest, uint32_t digest_len,
                              Sec_cert_record *record) const {
  if (!digest || digest_len != kSecCertDigestLen || !record || !loaded_) return -1;
  for (int i = 0; i < kLookupSlots; ++i) {
    const Sec_cert_record &s = slots_[i];
    if (s.type == kSecCertEmpty || s.digest_len != kSecCertDigestLen ||
        memcmp(s.digest, digest, kSecCertDigestLen) != 0)
      continue;
    // A per-TA certificate signs only the TA its slot is named after.
    if (s.type == kSecCertTa && !sec_uuid_equal(slot_uuid_[i], uuid)) continue;
    // The copy is made before the record changes, so running out of memory leaves the caller's
    // record as it was. The old DER is then freed, which means record must start zeroed or hold a
    // heap pointer.
    uint8_t *copy = static_cast<uint8_t *>(malloc(static_cast<size_t>(s.der_len)));
    if (!copy) return -2;
    memcpy(copy, s.der, static_cast<size_t>(s.der_len));
    free(record->der);
    *record = s;
    // The struct assignment brought in the slot's own pointer; replacing it keeps the two records
    // from freeing the same buffer.
    record->der = copy;
    return 0;
  }
  return -1;
}

// Any full-length digest other than the restricted one yields 1 without a slot lookup. The
// restricted one needs all three conditions, and the cycle-time certificate is verified only when
// the first two hold.
int Sec_cert_store::is_cert_trusted(const uint8_t *digest, uint32_t digest_len) {
  if (!digest || digest_len == 0) return 0;
  const Sec_verify_strategy *strategy = Sec_verify_strategy::get();
  if (!strategy) return 0;
  if (digest_len != kSecCertDigestLen ||
      memcmp(digest, kSecRestrictedCertDigest, kSecCertDigestLen) != 0)
    return 1;
  return strategy->efuse_disabled() && strategy->time_limited_cert_allowed() &&
                 is_cycle_time_valid()
             ? 1
             : 0;
}

int Sec_cert_store::is_issuer_trusted(const uint8_t *, uint32_t) const {
  qv_pf_log_msg(3, "close verify ca cert\n");
  return 1;
}

int Sec_cert_store::is_cycle_time_valid() {
  if (!loaded_) return 0;
  // An empty record gets another load here, since load_all does not run twice. A load can return 0
  // and still leave it empty, hence the second type check.
  if (cycle_time_.type == kSecCertEmpty &&
      load_cert_by_path(&cycle_time_, "rom/cycle_time_cert.cert", kSecCertCa) != 0)
    return 0;
  if (cycle_time_.type == kSecCertEmpty) return 0;
  // Validity checking is switched on for this one verification and off again whatever its result.
  set_cert_validity_check(1);
  const int rc = verify_cert(cycle_time_.der, static_cast<uint32_t>(cycle_time_.der_len));
  set_cert_validity_check(0);
  return rc == 0 ? 1 : 0;
}
