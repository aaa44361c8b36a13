// verify_ta of a 4 MiB signed TA image beside OpenSSL's EVP_DigestVerify
// over the same signed bytes with the same certificate's key, in one run:
// each alone, and the two call by call.
// Run from the build folder: it signs the image with ta_sign at start.
#include <benchmark/benchmark.h>
#include <l4/sys/kip.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "paired_benchmark.h"
#include "sec_cert_store.h"
#include "sec_mem_util.h"
#include "sec_ta_mgr_base.h"
#include "sec_verify_core.h"
#include "sec_verify_info.h"

namespace {
using Bytes = std::vector<uint8_t>;
// The same UUID as kUuid below. The text picks the certificate and key files and is signed into
// the image, so the two must change together.
constexpr char kUuidText[] = "08010203000000000000000000000000";
constexpr TEE_UUID kUuid = {0x08010203, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
constexpr size_t kElfSize = 4u << 20;

// Passes certificate questions on to the real certificate store, so the benchmark includes that
// lookup. query_ta_content only fails, as the benchmark supplies the dataspace itself.
class Manager : public Sec_ta_mgr_base {
 public:
  int query_ta_content(const TEE_UUID &, const char *, l4_cap_idx_t *, uint32_t *) override {
    return -1;
  }
  int get_cert(const TEE_UUID &uuid, const char *, const uint8_t *digest, uint32_t len,
               Sec_cert_record *record) override {
    return Sec_cert_store::get()->find_cert(uuid, digest, len, record);
  }
  int is_issuer_trusted(const uint8_t *der, uint32_t len) override {
    return Sec_cert_store::get()->is_issuer_trusted(der, len);
  }
};

// Fixed answers stand in for the security manager's core, so no record store or identity table is
// needed.
class Core : public Sec_verify_core {
 public:
  int store_ready() override { return 0; }
  int is_keymaster_ta(const TEE_UUID &) override { return 0; }
  int is_rpmb_exempt_ta(const TEE_UUID &) override { return 0; }
};

Bytes read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Prepares the signed image once. Every early return leaves ok false, which the benchmarks report
// as a failed set-up.
struct Setup {
  std::string dir;
  Bytes image, cert;
  Manager manager;
  Core core;
  bool ok = false;
  Setup() {
    char tmpl[] = "/tmp/sec_verify_bench.XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    // A 4 MiB image body: the build's TA image padded with random bytes.
    Bytes body = read_file(QV_TA_UNSIGNED);
    // The fixed seed gives the same padding, and so the same image body, on every run.
    std::mt19937 rng(1);
    while (body.size() < kElfSize) body.push_back(static_cast<uint8_t>(rng()));
    // The temporary stream closes at the end of this statement, so the body is complete on disk
    // before the signing command reads it.
    std::ofstream(dir + "/body", std::ios::binary)
        .write(reinterpret_cast<const char *>(body.data()), static_cast<std::streamsize>(body.size()));
    const std::string cert_path = std::string(QV_TA_ROM_DIR) + "/" + kUuidText + ".cert";
    const std::string cmd = "mkdir -p '" + dir + "/rom' && cp '" + cert_path + "' '" + dir +
                            "/rom/' && '" QV_TA_SIGN "' --key '" QV_TA_KEY_DIR "/" +
                            kUuidText + ".key' --cert '" + cert_path + "' --uuid " + kUuidText +
                            " --protocol 2 '" + dir + "/body' '" + dir + "/signed'";
    // The working folder changes to the temporary one, where the command has just put the
    // certificate under rom/.
    if (std::system(cmd.c_str()) != 0 || chdir(dir.c_str()) != 0) return;
    image = read_file(dir + "/signed");
    cert = read_file(cert_path);
    l4host_set_kip_policy(0);
    // The core is registered by pointer and not owned; it stays valid because this object is a
    // static that lives until the program exits.
    sec_verify_set_core(&core);
    // The body has at least kElfSize bytes and signing adds a trailer, so a complete signed image
    // must be larger than that.
    ok = Sec_cert_store::get() != nullptr && image.size() > kElfSize;
  }
  ~Setup() {
    if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
  }
};

// Built on first use and shared by the benchmarks, so signing happens once and outside the timed
// loops.
Setup &setup() {
  static Setup s;
  return s;
}

// verify_ta of the signed image in a dataspace, as the loader's query has it.
struct VerifyTa {
  Setup &s = setup();
  l4re_ds_t ds = 0;
  int rc = 0;
  // The dataspace is filled once here, so the copy is not part of the measured time.
  VerifyTa() {
    if (!s.ok) return;
    ds = allocate_memory(static_cast<long>(s.image.size()));
    void *at = attach_memory(ds);
    memcpy(at, s.image.data(), s.image.size());
    detach_memory(at);
  }
  ~VerifyTa() {
    if (ds != 0) free_memory(ds);
  }
  // One call covers the whole life of a Verify_info: attaching and parsing the image, the checks,
  // and the clean-up.
  void operator()() {
    Verify_info *info = Verify_info::create(kUuid, "", ds, static_cast<uint32_t>(s.image.size()),
                                            &s.manager);
    // Or-ing the codes keeps a failure from any iteration visible after the loop.
    rc |= verify_ta(info);
    delete info;
  }
};

// OpenSSL's EVP_DigestVerify over the same signed bytes with the
// certificate's key.
struct OpensslDigestVerify {
  Setup &s = setup();
  X509 *x509 = nullptr;
  EVP_PKEY *key = nullptr;
  int failed = 0;
  OpensslDigestVerify() {
    if (!s.ok) return;
    // d2i_X509 moves the pointer it is given, so it gets a copy.
    const uint8_t *p = s.cert.data();
    x509 = d2i_X509(nullptr, &p, static_cast<long>(s.cert.size()));
    // The key is a reference of its own, released apart from the certificate. It stays null if the
    // set-up or the parsing failed, and the benchmarks test for that.
    key = x509 ? X509_get_pubkey(x509) : nullptr;
  }
  ~OpensslDigestVerify() {
    EVP_PKEY_free(key);
    X509_free(x509);
  }
  void operator()() {
    // The signature is the last kTaSignatureSize bytes and covers everything before it, the same
    // range Verify_info::verify_signature uses.
    const size_t signed_len = s.image.size() - kTaSignatureSize;
    // A new context for each call counts its set-up in the time, as verify_ta's side counts its
    // own object.
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx, s.image.data() + signed_len, kTaSignatureSize,
                                     s.image.data(), signed_len) == 1;
    EVP_MD_CTX_free(ctx);
    failed |= !ok;
  }
};

void BM_verify_ta(benchmark::State &state) {
  VerifyTa op;
  if (!op.s.ok) return state.SkipWithError("set-up failed");
  for (auto _ : state) op();
  if (op.rc != 0) state.SkipWithError("verify_ta failed");
  // Counts the whole image for each iteration, which gives a throughput comparable with the
  // OpenSSL benchmark.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * op.s.image.size()));
}

void BM_openssl_digest_verify(benchmark::State &state) {
  OpensslDigestVerify op;
  if (op.key == nullptr) return state.SkipWithError("set-up failed");
  for (auto _ : state) op();
  if (op.failed) state.SkipWithError("EVP_DigestVerify failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * op.s.image.size()));
}

// The two call by call (ratio = OpenSSL's time ÷ verify_ta's).
void BM_pair_verify_ta(benchmark::State &state) {
  VerifyTa ours;
  OpensslDigestVerify reference;
  // A key exists only when the shared set-up succeeded, so this test covers ours as well.
  if (reference.key == nullptr) return state.SkipWithError("set-up failed");
  // Passed by reference so that rc and failed are recorded in these objects and can be read
  // afterwards.
  qv::testing::PairedRatio(state, std::ref(ours), std::ref(reference));
  if (ours.rc != 0 || reference.failed) state.SkipWithError("a verification failed");
}

BENCHMARK(BM_verify_ta)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_openssl_digest_verify)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pair_verify_ta)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
