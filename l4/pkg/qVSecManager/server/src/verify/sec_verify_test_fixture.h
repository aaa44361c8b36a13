// Test fixture of TA verification: a temporary folder as the working folder
// with the boot modules under rom/ (copied from the build's test keys), the
// RPMB stand-in over a backing file there, and a TA image signed by the
// build's signing helper. Images are verified in this process through a
// dataspace of exactly their length.
#ifndef QV_SEC_VERIFY_TEST_FIXTURE_H
#define QV_SEC_VERIFY_TEST_FIXTURE_H

#include <l4/sys/kip.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sec_cert_store.h"
#include "sec_store_tee.h"
#include "sec_store_test_fixture.h"
#include "sec_ta_mgr_base.h"
#include "sec_uuid_text.h"
#include "sec_verify_core.h"
#include "sec_verify_info.h"

using Bytes = std::vector<uint8_t>;

// The TA of the per-TA slot "rom/08010203000000000000000000000000.cert".
constexpr TEE_UUID kSlotTaUuid = {0x08010203, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
constexpr char kSlotTaText[] = "08010203000000000000000000000000";
constexpr TEE_UUID kOtherUuid = {0x7c2e91d4, 0x05b6, 0x4a8f,
                                 {0x9e, 0x13, 0xd2, 0xa6, 0xb4, 0xc0, 0xe8, 0x57}};
constexpr char kOtherText[] = "7c2e91d405b64a8f9e13d2a6b4c0e857";

// The install location as every manager answers for certificates.
class Store_manager : public Sec_ta_mgr_base {
 public:
  int query_ta_content(const TEE_UUID &, const char *, l4_cap_idx_t *, uint32_t *) override {
    return -1;
  }
  int get_cert(const TEE_UUID &uuid, const char *, const uint8_t *digest, uint32_t digest_len,
               Sec_cert_record *record) override {
    Sec_cert_store *store = Sec_cert_store::get();
    return store ? store->find_cert(uuid, digest, digest_len, record) : -1;
  }
  int is_issuer_trusted(const uint8_t *der, uint32_t len) override {
    Sec_cert_store *store = Sec_cert_store::get();
    return store ? store->is_issuer_trusted(der, len) : 0;
  }
};

// The core's answers: the store over the RPMB stand-in, no TA exempt.
class Store_core : public Sec_verify_core {
 public:
  int store_ready() override { return Sec_store_tee::instance().open() == 0; }
  int is_keymaster_ta(const TEE_UUID &) override { return 0; }
  int is_rpmb_exempt_ta(const TEE_UUID &) override { return 0; }
};

class SecVerifyTest : public SecStoreFileTest {
 public:
  void SetUp() override;
  void TearDown() override;

  // Runs a shell command; its exit status.
  static int sh(const std::string &cmd);
  static Bytes read_file(const std::string &path);
  static void write_file(const std::string &path, const Bytes &bytes);
  static Bytes le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  }
  // A custom-key module: the length word, then the bytes.
  static Bytes custom_module(uint32_t len_word, const Bytes &der);

  // verify_ta of image, queried as uuid.
  int verify(const Bytes &image, const TEE_UUID &uuid = kSlotTaUuid);
  // The build's unsigned TA image (its record names the slot TA) signed
  // with ta_sign (protocol 2, or 1 with the TA name "verify_test"); with
  // record_uuid, its configuration record names that UUID instead.
  Bytes sign(const std::string &key, const std::string &cert, const char *uuid_text, int counter,
             int protocol = 2, const char *record_uuid = nullptr);
  // The given unsigned image signed the same way.
  Bytes sign_image(const Bytes &image, const std::string &key, const std::string &cert,
                   const char *uuid_text, int counter, int protocol = 2);
  Bytes sign_slot_ta(int counter, int protocol = 2) {
    return sign(std::string(QV_TA_KEY_DIR) + "/" + kSlotTaText + ".key", rom("") + kSlotTaText +
                ".cert", kSlotTaText, counter, protocol);
  }
  std::string rom(const std::string &name) const { return dir_ + "/rom/" + name; }
  // A new key (openssl genpkey arguments) and a self-signed DER
  // certificate for it in the folder: dir_/<name>.key and <name>.der.
  void make_signer(const std::string &name, const std::string &genpkey_args);

  std::string old_cwd_;
  Store_manager manager_;
  Store_core core_;
};

#endif
