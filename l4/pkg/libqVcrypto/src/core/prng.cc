// The process-wide random generator (CTR-DRBG over the monitor's entropy)
// and the random class of the operation interface.
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>

#include <mutex>

#include "core/entropy_pool.h"
#include "core/handle_priv.h"
#include "ps_platform.h"
#include "qv_pf_cp.h"

namespace {

// One lock covers seeding and drawing: a draw never sees a generator that
// another thread is re-initialising, and the first draws of several threads
// seed it once.
std::mutex g_lock;
mbedtls_ctr_drbg_context g_drbg;
mbedtls_entropy_context g_pool;
bool g_initialised = false;  // contexts hold resources that need a free
bool g_seeded = false;       // the generator may be drawn from

int OpenLocked() {
  if (g_initialised) {
    mbedtls_ctr_drbg_free(&g_drbg);
    mbedtls_entropy_free(&g_pool);
  }
  mbedtls_ctr_drbg_init(&g_drbg);
  qv::InitEntropyPool(&g_pool);
  g_initialised = true;
  const int rc = mbedtls_ctr_drbg_seed(&g_drbg, mbedtls_entropy_func, &g_pool, nullptr, 0);
  // An unseeded CTR-DRBG would still produce output under an all-zero key;
  // it stays closed until a seeding succeeds.
  g_seeded = rc == 0;
  return rc;
}

}  // namespace

extern "C" int psOpenPrng(void) {
  std::lock_guard<std::mutex> lock(g_lock);
  return OpenLocked();
}

extern "C" int psGetPrngData(mbedtls_ctr_drbg_context *ctx, unsigned char *out, uint32_t len) {
  if (ctx != nullptr) return mbedtls_ctr_drbg_random(ctx, out, len);
  std::lock_guard<std::mutex> lock(g_lock);
  if (!g_seeded) {
    const int rc = OpenLocked();
    if (rc != 0) return rc;
  }
  return mbedtls_ctr_drbg_random(&g_drbg, out, len);
}

extern "C" int matrixCryptoGetPrngData(unsigned char *out, uint32_t len, void * /*user*/) {
  const int rc = psGetPrngData(nullptr, out, len);
  return rc == 0 ? static_cast<int>(len) : rc;
}

extern "C" void psClosePrng(void) {}

extern "C" int qv_pf_cp_rd_random(qv_pf_cp_handle *h, unsigned char *out, uint32_t len) {
  if (h != nullptr && h->cls != QV_PF_CP_CLASS_RD) return QV_CP_BAD_HANDLE;
  if (out == nullptr && len != 0) return QV_CP_FAILED;
  return psGetPrngData(nullptr, out, len) == 0 ? QV_CP_OK : QV_CP_FAILED;
}
