// TA verification against images the build's signing helper (ta_sign) and
// the openssl command made, and the certificate store over real modules.
#include <algorithm>
#include <cstdio>
#include <functional>

#include "qv_rpmb_test.h"
#include "rpmb_emulator.h"
#include "sec_mem_util.h"
#include "sec_mgr_tee_core.h"
#include "sec_store_ta.h"
#include "sec_test_ta_image.h"
#include "sec_verify_test_fixture.h"

namespace {

constexpr size_t kTrailer = 313;

// Offsets from the end of a signed image.
constexpr size_t kMagic = 313, kCounter = 309, kCertDigest = 305, kNameDigest = 273,
                 kProtocol = 257, kSignature = 256;

class TaVerifyTest : public SecVerifyTest {
 public:
  Bytes sha256(const std::string &path) {
    const std::string out = dir_ + "/digest.bin";
    if (sh("openssl dgst -sha256 -binary -out '" + out + "' '" + path + "'") != 0) return {};
    return read_file(out);
  }
  // image with its cert digest field set to digest (when given) and its
  // signature replaced by the one `openssl dgst <args> -sign key` makes over
  // the signed bytes, cut or zero-padded to the 256 bytes of the field.
  Bytes resign(Bytes image, const std::string &key, const std::string &args,
               const Bytes &digest = {}) {
    if (!digest.empty()) std::copy(digest.begin(), digest.end(), image.end() - kCertDigest);
    const std::string data = dir_ + "/signed_part.bin", sig = dir_ + "/sig.bin";
    write_file(data, Bytes(image.begin(), image.end() - kSignature));
    if (sh("openssl dgst " + args + " -sign '" + key + "' -out '" + sig + "' '" + data + "'") != 0)
      return {};
    Bytes s = read_file(sig);
    s.resize(kSignature, 0);
    std::copy(s.begin(), s.end(), image.end() - kSignature);
    return image;
  }
  // A signer whose certificate sits in a custom-key module.
  void install_custom(const char *module, const std::string &signer) {
    write_file(rom(module), custom_module(static_cast<uint32_t>(read_file(dir_ + "/" + signer +
                                                                          ".der")
                                                                    .size()),
                                          read_file(dir_ + "/" + signer + ".der")));
  }
};

// One change to a protocol-2 image of odd size per row; counter check off.
TEST_F(TaVerifyTest, TamperTable) {
  const Bytes good = sign_slot_ta(3);
  ASSERT_GT(good.size(), kTrailer);
  ASSERT_EQ(good.size() % 2, 1u) << "the image should have an odd size";
  const std::string slot_key = std::string(QV_TA_KEY_DIR) + "/" + kSlotTaText + ".key";

  make_signer("custom", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048");
  make_signer("rsa3072", "-algorithm RSA -pkeyopt rsa_keygen_bits:3072");
  make_signer("ec", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256");
  install_custom("key_custom1", "custom");
  install_custom("key_custom2", "rsa3072");
  install_custom("key_custom3", "ec");
  // The restricted certificate in the custom slot 0.
  const std::string restricted = QV_RESTRICTED_CERT;
  write_file(rom("key_custom0"), custom_module(static_cast<uint32_t>(read_file(restricted).size()),
                                               read_file(restricted)));

  struct Row {
    const char *what;
    std::function<Bytes()> image;
    int want;
  };
  auto flip = [&](size_t from_end, uint8_t bit) {
    return [&good, from_end, bit] {
      Bytes b = good;
      b[b.size() - from_end] ^= bit;
      return b;
    };
  };
  auto set_byte = [&](size_t from_end, uint8_t v) {
    return [&good, from_end, v] {
      Bytes b = good;
      b[b.size() - from_end] = v;
      return b;
    };
  };
  const Row rows[] = {
      {"unchanged", [&] { return good; }, 0},
      {"a bit of the ELF", [&] { Bytes b = good; b[100] ^= 0x10; return b; }, 15},
      {"magic", flip(kMagic, 0x01), 13},
      {"counter raised", [&] { Bytes b = good; b[b.size() - kCounter] += 1; return b; }, 15},
      {"certificate digest flipped", flip(kCertDigest, 0x80), 9},
      {"name digest flipped", flip(kNameDigest - 15, 0x01), 14},
      {"protocol 0", set_byte(kProtocol, 0), 14},
      {"protocol 3", set_byte(kProtocol, 3), 13},
      {"signature bit", flip(1, 0x01), 15},
      {"a byte removed", [&] { return Bytes(good.begin(), good.end() - 1); }, 13},
      {"a byte appended", [&] { Bytes b = good; b.push_back(0); return b; }, 13},
      {"exactly 313 bytes", [&] { return Bytes(good.end() - kTrailer, good.end()); }, 13},
      {"re-signed with PKCS#1 v1.5", [&] { return resign(good, slot_key, "-sha256"); }, 0},
      {"PSS", [&] { return resign(good, slot_key, "-sha256 -sigopt rsa_padding_mode:pss"); }, 15},
      {"PKCS#1 v1.5 over SHA-1", [&] { return resign(good, slot_key, "-sha1"); }, 15},
      {"custom-key signer",
       [&] { return resign(good, dir_ + "/custom.key", "-sha256", sha256(dir_ + "/custom.der")); },
       0},
      {"RSA-3072 signer",
       [&] {
         return resign(good, dir_ + "/rsa3072.key", "-sha256", sha256(dir_ + "/rsa3072.der"));
       },
       15},
      {"EC signer",
       [&] { return resign(good, dir_ + "/ec.key", "-sha256", sha256(dir_ + "/ec.der")); }, 15},
      {"the restricted certificate",
       [&] { Bytes b = good; Bytes d = sha256(restricted);
             std::copy(d.begin(), d.end(), b.end() - kCertDigest); return b; },
       10},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    const Bytes image = row.image();
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(verify(image), row.want);
  }
}

// The image is bound to its UUID and a per-TA certificate to its TA.
TEST_F(TaVerifyTest, ImageAndCertificateBoundToTheUuid) {
  EXPECT_EQ(verify(sign_slot_ta(3), kOtherUuid), 14) << "name digest of another UUID";
  EXPECT_EQ(verify(sign_slot_ta(3, 1)), 0) << "protocol 1 carries the name's digest";
  // Signed for another UUID with the slot TA's key: the name digest is
  // right, but the per-TA certificate signs only its own TA.
  const std::string slot_key = std::string(QV_TA_KEY_DIR) + "/" + kSlotTaText + ".key";
  const std::string slot_cert = rom(std::string(kSlotTaText) + ".cert");
  const Bytes other = sign(slot_key, slot_cert, kOtherText, 3, 2, kOtherText);
  ASSERT_FALSE(other.empty());
  EXPECT_EQ(verify(other, kOtherUuid), 9);
  // The same key from a custom-key slot signs any TA.
  write_file(rom("key_custom0"),
             custom_module(static_cast<uint32_t>(read_file(slot_cert).size()), read_file(slot_cert)));
  Sec_cert_store::release();
  EXPECT_EQ(verify(other, kOtherUuid), 0);
  // But only the TA its configuration record names: signed for the other
  // UUID (name digest and certificate pass), the slot TA's image is not it.
  const Bytes slot_ta_as_other = sign(slot_key, slot_cert, kOtherText, 3);
  ASSERT_FALSE(slot_ta_as_other.empty());
  EXPECT_EQ(verify(slot_ta_as_other, kOtherUuid), 14);
}

// The trailer is found from the file's length: bytes of the dataspace past
// it (page padding) are not part of the image.
TEST_F(TaVerifyTest, ImageLengthIsTheFilesLength) {
  const Bytes image = sign_slot_ta(3);
  struct Row {
    const char *what;
    size_t ds_size;
    uint32_t file_len;
    int want;
  } rows[] = {
      {"dataspace of the file's length", image.size(), uint32_t(image.size()), 0},
      {"dataspace rounded up to pages", (image.size() + 4095) & ~size_t{4095},
       uint32_t(image.size()), 0},
      {"file length past the dataspace", image.size(), uint32_t(image.size() + 1), 13},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    const l4re_ds_t ds = allocate_memory(static_cast<long>(row.ds_size));
    ASSERT_FALSE(l4_is_invalid_cap(ds));
    void *at = attach_memory(ds);
    ASSERT_NE(at, nullptr);
    memset(at, 0, row.ds_size);
    memcpy(at, image.data(), image.size());
    detach_memory(at);
    Verify_info *info = Verify_info::create(kSlotTaUuid, "", ds, row.file_len, &manager_);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(verify_ta(info), row.want);
    delete info;
    EXPECT_EQ(free_memory(ds), 0);
  }
}

TEST_F(TaVerifyTest, MissingCaCertificateDoesNotStopVerification) {
  ASSERT_EQ(unlink(rom("ca.cert").c_str()), 0);
  EXPECT_EQ(verify(sign_slot_ta(3)), 0);
  EXPECT_EQ(Sec_cert_store::get()->ca().type, kSecCertEmpty);
}

TEST_F(TaVerifyTest, WithoutCoreNothingPasses) {
  sec_verify_set_core(nullptr);
  EXPECT_EQ(verify(sign_slot_ta(3)), 6);
  EXPECT_EQ(verify_ta(nullptr), 9999);
}

// Custom-key modules: the length word must lie in 4..2048 and fit the
// module; a bad module leaves only its own slot empty.
TEST_F(TaVerifyTest, CustomKeyModuleBounds) {
  make_signer("custom", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048");
  const Bytes der = read_file(dir_ + "/custom.der");
  const uint32_t n = static_cast<uint32_t>(der.size());
  Bytes pem;
  ASSERT_EQ(sh("openssl x509 -inform DER -in '" + dir_ + "/custom.der' -out '" + dir_ +
               "/custom.pem'"),
            0);
  pem = read_file(dir_ + "/custom.pem");
  Bytes padded_2049 = der;
  padded_2049.resize(2049, 0);
  struct Row {
    const char *what;
    Bytes module;
    bool loaded;
  } rows[] = {
      {"exact length", custom_module(n, der), true},
      {"length word 3000", custom_module(3000, der), false},
      {"length word past the module's end", custom_module(n + 1, der), false},
      {"length word 3", custom_module(3, der), false},
      {"length word 2049", custom_module(2049, padded_2049), false},
      {"PEM text", custom_module(static_cast<uint32_t>(pem.size()), pem), false},
      {"shorter than the length word", Bytes{0x10, 0x00}, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Sec_cert_store::release();
    for (const char *m : {"key_custom0", "key_custom1", "key_custom3"})
      write_file(rom(m), custom_module(n, der));
    write_file(rom("key_custom2"), row.module);
    Sec_cert_store *store = Sec_cert_store::get();
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(store->loaded());
    for (int slot : {1, 2, 4}) EXPECT_EQ(store->slot(slot).type, kSecCertCustomKey) << slot;
    EXPECT_EQ(store->slot(3).type, row.loaded ? kSecCertCustomKey : kSecCertEmpty);
    EXPECT_EQ(store->slot(7).type, kSecCertTa);
    EXPECT_EQ(store->ca().type, kSecCertCa);
    EXPECT_EQ(store->cycle_time().type, kSecCertCa);
    for (int slot : {0, 5, 6, 8, 9, 31}) EXPECT_EQ(store->slot(slot).type, kSecCertEmpty) << slot;
  }
  // An image signed by that key and naming the certificate that
  // rom/key_custom0 holds as PEM text.
  for (const char *m : {"key_custom1", "key_custom2", "key_custom3"}) unlink(rom(m).c_str());
  write_file(rom("key_custom0"), custom_module(static_cast<uint32_t>(pem.size()), pem));
  Sec_cert_store::release();
  EXPECT_EQ(verify(sign(dir_ + "/custom.key", dir_ + "/custom.der", kSlotTaText, 3)), 9);
}

TEST_F(TaVerifyTest, CertificateLookupAndTrust) {
  Sec_cert_store *store = Sec_cert_store::get();
  ASSERT_NE(store, nullptr);
  const Bytes digest = sha256(rom(std::string(kSlotTaText) + ".cert"));
  ASSERT_EQ(digest.size(), 32u);
  Sec_cert_record record = {};
  EXPECT_EQ(store->find_cert(kSlotTaUuid, digest.data(), 20, &record), -1) << "20-byte digest";
  EXPECT_EQ(store->find_cert(kOtherUuid, digest.data(), 32, &record), -1) << "another TA";
  ASSERT_EQ(store->find_cert(kSlotTaUuid, digest.data(), 32, &record), 0);
  EXPECT_EQ(record.type, kSecCertTa);
  EXPECT_EQ(Bytes(record.der, record.der + record.der_len),
            read_file(rom(std::string(kSlotTaText) + ".cert")));
  EXPECT_NE(record.der, store->slot(7).der) << "the record owns its copy";
  sec_cert_record_clear(&record);

  EXPECT_EQ(store->is_cert_trusted(digest.data(), 32), 1);
  const Bytes restricted = sha256(QV_RESTRICTED_CERT);
  ASSERT_EQ(restricted.size(), 32u);
  EXPECT_EQ(store->is_cert_trusted(restricted.data(), 32), 0);
  // Not even with the efuse status disabled: time-limited certificates are
  // not allowed.
  l4host_set_kip_policy(0x4000);
  EXPECT_EQ(store->is_cert_trusted(restricted.data(), 32), 0);
  EXPECT_EQ(store->is_cert_trusted(restricted.data(), 0), 0);
  EXPECT_EQ(store->is_cycle_time_valid(), 1);
}

// Anti-rollback: key status 0, store ready, policy bits 0xC0. Every step
// runs in a new process over the same device, as after a restart.
class RollbackTest : public TaVerifyTest {
 public:
  static constexpr int kWrote = 0x80;
  // verify_ta in a new process: its code, plus kWrote when it wrote to the
  // device.
  int verify_in_new_process(const Bytes &image, uint32_t policy = 0xC0,
                            const std::function<void()> &normal_world = nullptr) {
    return in_new_process([&] {
      l4host_set_kip_policy(policy);
      if (normal_world) normal_world();
      rpmb_test_clear_log();
      const int rc = verify(image);
      const std::string log = rpmb_test_call_log();
      if (policy == 0 && !log.empty()) return 0x7F;
      return rc | (log.find("write") != std::string::npos ? kWrote : 0);
    });
  }
  int stored_counter() {
    return in_new_process([] {
      int32_t c = -1;
      if (Sec_store_tee::instance().open() != 0) return 0x7D;
      return Sec_store_ta::instance().get_stored_counter(kSlotTaUuid, &c) == 0 ? c : 0x7E;
    });
  }
  void set_stored(int value) {
    ASSERT_EQ(in_new_process([value] {
                if (Sec_store_tee::instance().open() != 0) return 1;
                return value < 0 ? 0
                                 : Sec_store_ta::instance().update_stored_counter(kSlotTaUuid,
                                                                                  value);
              }),
              0);
  }
};

TEST_F(RollbackTest, CounterTable) {
  struct Row {
    int stored;  // -1: no record
    int image;
    int want;
    int stored_after;
    bool writes;
  } rows[] = {
      {-1, 3, 0, 3, true},
      {5, 5, 0, 5, false},
      {5, 9, 0, 9, true},
      {9, 5, 16, 9, false},
      {9, 8, 16, 9, false},  // stored - 1
  };
  for (const Row &row : rows) {
    SCOPED_TRACE("stored " + std::to_string(row.stored) + ", image " + std::to_string(row.image));
    sh("rm -rf '" + device_dir_ + "'");
    set_stored(row.stored);
    const Bytes image = sign_slot_ta(row.image);
    EXPECT_EQ(verify_in_new_process(image), row.want | (row.writes ? kWrote : 0));
    EXPECT_EQ(stored_counter(), row.stored_after);
    // Again after a restart: the counter the first run stored holds.
    EXPECT_EQ(verify_in_new_process(image), row.want);
    EXPECT_EQ(stored_counter(), row.stored_after);
  }
}

// 3, then 9, then 5: each verification in a new process, as after a
// restart; the counter never goes back.
TEST_F(RollbackTest, CounterNeverGoesBackAcrossRestarts) {
  EXPECT_EQ(verify_in_new_process(sign_slot_ta(3)), 0 | kWrote);
  EXPECT_EQ(verify_in_new_process(sign_slot_ta(9)), 0 | kWrote);
  EXPECT_EQ(verify_in_new_process(sign_slot_ta(5)), 16);
  EXPECT_EQ(stored_counter(), 9);
}

// A normal world that kept the device's answers from when the stored
// counter was 3 puts them, or a zeroed block, in place of today's (9), or
// cuts the power while 9 is stored: an image with counter 5 never passes,
// and afterwards the device holds 9 (or, for a cut, 3 or 9) readably.
TEST_F(RollbackTest, TheNormalWorldCannotRollTheCounterBack) {
  struct Case {
    const char *what;
    uint32_t fault, arg;
  };
  const Case cases[] = {
      {"the whole device answered as recorded at 3", nw::RPMB_FAULT_REPLAY_RECORDED, 0xFFFFFFFFu},
      {"the TA information block answered as recorded at 3", nw::RPMB_FAULT_REPLAY_RECORDED, 292},
      {"the control block answered as recorded at 3", nw::RPMB_FAULT_REPLAY_RECORDED, 188},
      {"the control block zeroed with a zero MAC", nw::RPMB_FAULT_ZERO_READ, 188},
      {"the TA information block zeroed with a zero MAC", nw::RPMB_FAULT_ZERO_READ, 292},
  };
  const Bytes three = sign_slot_ta(3), nine = sign_slot_ta(9), five = sign_slot_ta(5), two = sign_slot_ta(2);
  // The device at 9, with the answers recorded at 3; made once, copied for
  // each case.
  ASSERT_EQ(verify_in_new_process(three), 0 | kWrote);
  ASSERT_EQ(verify_in_new_process(three, 0xC0, [] { rpmb_test_device_fault(nw::RPMB_FAULT_RECORD_READS, 0); }), 0);
  const std::string at3 = dir_ + "/at3", at9 = dir_ + "/at9";
  ASSERT_EQ(sh("cp -a '" + device_dir_ + "' '" + at3 + "'"), 0);
  ASSERT_EQ(verify_in_new_process(nine), 0 | kWrote);
  ASSERT_EQ(sh("cp -a '" + device_dir_ + "' '" + at9 + "'"), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(sh("rm -rf '" + device_dir_ + "' && cp -a '" + at9 + "' '" + device_dir_ + "'"), 0);
    const int rc = verify_in_new_process(five, 0xC0, [&] { rpmb_test_device_fault(c.fault, c.arg); });
    EXPECT_TRUE(rc == 16 || rc == 6) << rc;
    EXPECT_EQ(stored_counter(), 9);
    EXPECT_EQ(verify_in_new_process(five), 16);
  }
  // The power goes after k device commands while 9 is stored.
  for (uint32_t k = 0; k <= 12; ++k) {
    SCOPED_TRACE("power cut after " + std::to_string(k) + " commands");
    ASSERT_EQ(sh("rm -rf '" + device_dir_ + "' && cp -a '" + at3 + "' '" + device_dir_ + "'"), 0);
    verify_in_new_process(nine, 0xC0, [k] { rpmb_test_device_fault(nw::RPMB_FAULT_POWER_CUT, k); });
    const int stored = stored_counter();
    EXPECT_TRUE(stored == 3 || stored == 9) << stored;
    EXPECT_EQ(verify_in_new_process(two), 16);
  }
}

TEST_F(RollbackTest, PolicyBitsClearSkipTheDevice) {
  set_stored(9);
  EXPECT_EQ(verify_in_new_process(sign_slot_ta(5), 0), 0);
  EXPECT_EQ(verify_in_new_process(sign_slot_ta(-1), 0), 0);
  EXPECT_EQ(stored_counter(), 9);
}

// The security manager's core opens the record store only while the
// counter check is on: with the policy bits clear it touches no RPMB.
TEST_F(RollbackTest, TheCoreLeavesTheDeviceAloneWhileTheCheckIsOff) {
  for (uint32_t policy : {0x0u, 0x4000u, 0x80u, 0xC0u}) {
    EXPECT_EQ(in_new_process([policy] {
                l4host_set_kip_policy(policy);
                rpmb_test_clear_log();
                Sec_mgr_tee_core::get();
                return std::string(rpmb_test_call_log()).empty() ? 0 : 1;
              }),
              policy & 0xC0 ? 1 : 0)
        << std::hex << policy;
  }
}

TEST_F(RollbackTest, CounterRefusals) {
  set_stored(5);
  EXPECT_EQ(verify_in_new_process(sign_slot_ta(-1)), 16) << "image without a counter";
  // A counter the device does not take fails verification.
  EXPECT_EQ(in_new_process([&] {
              l4host_set_kip_policy(0xC0);
              for (uint32_t b = 0; b < 1024; ++b)
                rpmb_test_fail_block(b, RPMB_TEST_WRITE, RPMB_TEST_FAIL_ALWAYS);
              return verify(sign_slot_ta(9));
            }),
            16);
  EXPECT_EQ(stored_counter(), 5);
  EXPECT_EQ(verify_in_new_process(sign_slot_ta(6), 0x40), 0 | kWrote) << "one policy bit is enough";
  EXPECT_EQ(stored_counter(), 6);
}

// Another TA's first record or first name meets a worn block (its change
// answers 1015 and its counter stays unreadable): the slot TA, whose record
// lies in healthy block 292, passes the real verification in the same run,
// its counter raised four times, then once more at the same counter.
TEST_F(RollbackTest, AnotherTasWornBlockFailsNoVerification) {
  const struct {
    const char *what;
    uint32_t worn;
    const char *name;
  } cases[] = {
      {"a TA's first record in a worn TA-information block", 293, ""},
      {"a TA's first name in a worn name block", 197, "met"},
  };
  const auto other = [](uint8_t n) {
    TEE_UUID u = kOtherUuid;
    u.timeLow += n;
    return u;
  };
  std::vector<Bytes> images;
  for (int counter : {6, 7, 8, 9}) images.push_back(sign_slot_ta(counter));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    sh("rm -rf '" + device_dir_ + "'");
    set_stored(5);  // the slot TA's record: frame 0, block 292
    EXPECT_EQ(in_new_process([&] {
                l4host_set_kip_policy(0xC0);
                if (Sec_store_tee::instance().open() != 0) return 1;
                Sec_store_ta &ta = Sec_store_ta::instance();
                // Three records fill block 292; two names fill name block 196.
                for (uint8_t n = 1; n <= 3; ++n) {
                  Sec_ta_record r{};
                  if (n <= 2) std::snprintf(r.name, sizeof r.name, "other%u", unsigned{n});
                  r.counter = 1;
                  if (ta.update_ta_info(other(n), &r, true) != 0) return 2;
                }
                rpmb_test_fail_block(c.worn, RPMB_TEST_WRITE, RPMB_TEST_FAIL_ALWAYS);
                Sec_ta_record r{};
                std::snprintf(r.name, sizeof r.name, "%s", c.name);
                r.counter = 1;
                if (ta.update_ta_info(other(9), &r, true) != 1015) return 3;
                for (size_t i = 0; i < images.size(); ++i)
                  if (int rc = verify(images[i])) return 10 + int(i) + 16 * (rc == 16);
                if (verify(images.back()) != 0) return 40;
                int32_t counter = -1;
                return ta.get_stored_counter(other(9), &counter) == 1015 ? 0 : 4;
              }),
              0);
    EXPECT_EQ(stored_counter(), 9);
  }
}

// A TA whose record names a name entry not in use (a cut between its frame
// and the control block, here written into the control block), its record
// in a worn block: the store opens with the reference cleared in memory
// only, and the slot TA passes the real verification, its counter raised.
TEST_F(RollbackTest, AWornBlockUnderADanglingReferenceRefusesNoTa) {
  set_stored(5);  // the slot TA's record: frame 0, block 292
  ASSERT_EQ(in_new_process([] {
              if (Sec_store_tee::instance().open() != 0) return 1;
              for (uint8_t n = 1; n <= 4; ++n) {  // frames 1-3, then frame 4 in block 293
                TEE_UUID u = kOtherUuid;
                u.timeLow += n;
                Sec_ta_record r{};
                if (n == 4) std::snprintf(r.name, sizeof r.name, "dangling");  // name entry 0
                r.counter = 1;
                if (Sec_store_ta::instance().update_ta_info(u, &r, true) != 0) return 2;
              }
              return 0;
            }),
            0);
  std::vector<uint8_t> control(256);
  ASSERT_EQ(device_.read_cp_blocks(188, control.data(), 256), 0);
  std::fill(control.begin() + 4, control.begin() + 12, 0);  // name entries: count 0, bit 0 clear
  ASSERT_EQ(device_.write_cp_blocks(188, control.data(), 256), 0);
  const Bytes image = sign_slot_ta(6);
  EXPECT_EQ(in_new_process([&] {
              l4host_set_kip_policy(0xC0);
              rpmb_test_fail_block(293, RPMB_TEST_WRITE, RPMB_TEST_FAIL_ALWAYS);
              return verify(image);
            }),
            0);
  EXPECT_EQ(stored_counter(), 6);
}

TEST_F(RollbackTest, KeyStatusAndStoreReady) {
  set_stored(0);
  const Bytes image = sign_slot_ta(3);
  for (int status : {2, 3}) {
    EXPECT_EQ(in_new_process([&] {
                l4host_set_kip_policy(0xC0);
                rpmb_test_set_key_status(status);
                return verify(image);
              }),
              6)
        << status;
  }
  EXPECT_EQ(in_new_process([&] {
              l4host_set_kip_policy(0xC0);
              rpmb_test_set_open_mode(RPMB_TEST_OPEN_FAIL);
              return verify(image);
            }),
            6)
      << "device does not open";
  EXPECT_EQ(in_new_process([&] {
              l4host_set_kip_policy(0xC0);
              rpmb_test_set_geometry(256, 700);
              return verify(image);
            }),
            6)
      << "store not ready (a device below 800 blocks)";
}

// The name digest binds the image to the UUID it is asked for before any
// counter is read or raised.
TEST_F(RollbackTest, WrongUuidRaisesNoCounter) {
  set_stored(5);
  const Bytes image = sign_slot_ta(9);
  EXPECT_EQ(in_new_process([&] {
              l4host_set_kip_policy(0xC0);
              rpmb_test_clear_log();
              const int rc = verify(image, kOtherUuid);
              return std::string(rpmb_test_call_log()).empty() ? rc : 0x7F;
            }),
            14);
  EXPECT_EQ(stored_counter(), 5);
}

// The image's configuration record must name the UUID asked for, as the
// loader requires before it starts the TA: an image that would not be
// started reads and raises no counter, also when it is correctly signed.
TEST_F(RollbackTest, ImageTheLoaderRefusesRaisesNoCounter) {
  const Bytes built = read_file(QV_TA_UNSIGNED);
  ASSERT_FALSE(built.empty());
  auto patched = [&](std::function<void(Bytes &)> change) {
    Bytes b = built;
    change(b);
    return b;
  };
  // The program header of the auxiliary segment, read from the ELF header.
  auto aux_header = [](const Bytes &b) -> size_t {
    const uint32_t phoff = b[28] | b[29] << 8 | b[30] << 16 | uint32_t{b[31]} << 24;
    const unsigned phnum = b[44] | b[45] << 8, phentsize = b[42] | b[43] << 8;
    for (unsigned i = 0; i < phnum; ++i) {
      const size_t at = phoff + size_t{i} * phentsize;
      if (b[at] == 0x14 && b[at + 1] == 0 && b[at + 2] == 0 && b[at + 3] == 0x60) return at;
    }
    return 0;
  };
  ASSERT_NE(aux_header(built), 0u) << "the built image has an auxiliary segment";
  struct Row {
    const char *what;
    Bytes unsigned_image;
    int want;
  } rows[] = {
      {"the record names the TA", built, 0},
      {"the record names another TA", sec_test::with_record_uuid(built, kSlotTaText, kOtherText), 14},
      {"no configuration record (its type word 0xE1)",
       patched([](Bytes &b) {
         const Bytes id = sec_test::record_uuid_bytes(kSlotTaText);
         auto it = std::search(b.begin(), b.end(), id.begin(), id.end());
         if (it - b.begin() >= 28 && *(it - 28) == 0xE0) *(it - 28) = 0xE1;
         else b.clear();
       }),
       14},
      {"auxiliary segment running past the file",
       patched([&](Bytes &b) {
         const size_t at = aux_header(b) + 16;  // p_filesz
         b[at] = b[at + 1] = b[at + 2] = 0xFF;
         b[at + 3] = 0x0F;
       }),
       13},
      {"a 64-bit ELF of this machine (/bin/true)", read_file("/bin/true"), 13},
  };
  const std::string key = std::string(QV_TA_KEY_DIR) + "/" + kSlotTaText + ".key";
  const std::string cert = rom(std::string(kSlotTaText) + ".cert");
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    sh("rm -rf '" + device_dir_ + "'");
    set_stored(5);
    ASSERT_FALSE(row.unsigned_image.empty());
    const Bytes image = sign_image(row.unsigned_image, key, cert, kSlotTaText, 9);
    ASSERT_FALSE(image.empty());
    const bool passes = row.want == 0;
    const int no_device = 0x7F;
    EXPECT_EQ(in_new_process([&] {
                l4host_set_kip_policy(0xC0);
                rpmb_test_clear_log();
                const int rc = verify(image);
                const bool touched = std::string(rpmb_test_call_log()).size() != 0;
                return touched == passes ? rc : no_device;
              }),
              row.want);
    EXPECT_EQ(stored_counter(), passes ? 9 : 5);
    // With the counter check off the image is refused all the same.
    EXPECT_EQ(verify_in_new_process(image, 0), row.want);
  }
}

}  // namespace
