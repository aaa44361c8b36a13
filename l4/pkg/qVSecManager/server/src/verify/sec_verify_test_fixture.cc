/*
 * Prepares a private folder for each TA verification test, makes signed images in it and runs the
 * verifier on them. A test usually gets image bytes from sign or sign_image, which exchange files
 * in dir_ with the signing tool, and passes them to verify. The working folder, certificate store
 * and installed core belong to the whole process, so SetUp replaces them and TearDown puts them
 * back or clears them.
 */
#include "sec_verify_test_fixture.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "sec_mem_util.h"
#include "sec_test_ta_image.h"

void SecVerifyTest::SetUp() {
  SecStoreFileTest::SetUp();
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  old_cwd_ = cwd;
  ASSERT_EQ(sh("mkdir -p '" + dir_ + "/rom' && cp '" QV_TA_ROM_DIR "/ca.cert' '" QV_TA_ROM_DIR
               "/cycle_time_cert.cert' '" QV_TA_ROM_DIR "/" +
               std::string(kSlotTaText) + ".cert' '" + dir_ + "/rom/'"),
            0);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  // A store left from an earlier test must not answer for the certificates just copied into this
  // rom/.
  Sec_cert_store::release();
  l4host_set_kip_policy(0);
  sec_verify_set_core(&core_);
}

void SecVerifyTest::TearDown() {
  // core_ is a member of this fixture, so the verifier must let go of it before the object is
  // destroyed.
  sec_verify_set_core(nullptr);
  Sec_cert_store::release();
  l4host_set_kip_policy(0);
  // old_cwd_ is still empty if SetUp failed before storing it, and GoogleTest calls TearDown even
  // then.
  if (!old_cwd_.empty()) (void)!chdir(old_cwd_.c_str());
  SecStoreFileTest::TearDown();
}

int SecVerifyTest::sh(const std::string &cmd) {
  const int status = std::system(cmd.c_str());
  // A command ended by a signal, or one that could not be started, gives -1, which no exit status
  // can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Bytes SecVerifyTest::read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as empty bytes, which sign and sign_image treat as failure.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void SecVerifyTest::write_file(const std::string &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// len_word is stored as given, not compared with der: 16 bytes of der with len_word 32 give a
// 20-byte module that claims 32.
Bytes SecVerifyTest::custom_module(uint32_t len_word, const Bytes &der) {
  Bytes m(4 + der.size());
  const Bytes word = le32(len_word);
  std::copy(word.begin(), word.end(), m.begin());
  std::copy(der.begin(), der.end(), m.begin() + 4);
  return m;
}

int SecVerifyTest::verify(const Bytes &image, const TEE_UUID &uuid) {
  const l4re_ds_t ds = allocate_memory(static_cast<long>(image.size()));
  // Results -1000 to -1002 come from the fixture's own preparation, so a test can tell them from
  // what verify_ta returns.
  if (l4_is_invalid_cap(ds)) return -1000;
  void *at = attach_memory(ds);
  if (!at) return -1001;
  memcpy(at, image.data(), image.size());
  detach_memory(at);
  Verify_info *info = Verify_info::create(uuid, "", ds, static_cast<uint32_t>(image.size()),
                                          &manager_);
  const int rc = info ? verify_ta(info) : -1002;
  // info was created over ds, so it goes before the dataspace does.
  delete info;
  free_memory(ds);
  return rc;
}

Bytes SecVerifyTest::sign(const std::string &key, const std::string &cert, const char *uuid_text,
                          int counter, int protocol, const char *record_uuid) {
  Bytes image = read_file(QV_TA_UNSIGNED);
  if (record_uuid) image = sec_test::with_record_uuid(image, kSlotTaText, record_uuid);
  if (image.empty()) return {};
  return sign_image(image, key, cert, uuid_text, counter, protocol);
}

Bytes SecVerifyTest::sign_image(const Bytes &image, const std::string &key, const std::string &cert,
                                const char *uuid_text, int counter, int protocol) {
  const std::string in = dir_ + "/unsigned.ta", out = dir_ + "/signed.ta";
  write_file(in, image);
  const int rc = sh("'" QV_TA_SIGN "' --key '" + key + "' --cert '" + cert + "' --uuid " +
                    uuid_text + " --counter " + std::to_string(counter) +
                    " --name verify_test --protocol " + std::to_string(protocol) + " '" + in +
                    "' '" + out + "'");
  // signed.ta is reused by each call; reading it only on success keeps an earlier image from
  // passing as this one.
  return rc == 0 ? read_file(out) : Bytes();
}

void SecVerifyTest::make_signer(const std::string &name, const std::string &genpkey_args) {
  const std::string base = dir_ + "/" + name;
  ASSERT_EQ(sh("openssl genpkey -quiet " + genpkey_args + " -out '" + base +
               ".key' && openssl req -x509 -new -key '" + base + ".key' -subj '/CN=" + name +
               "' -days 3650 -outform DER -out '" + base + ".der' 2>/dev/null"),
            0);
}
