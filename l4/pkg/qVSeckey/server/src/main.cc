// qVSeckey: the key server. Three threads serve TZ_key, TZ_devinf and
// TZ_crypto; the main thread only starts them.
#include <l4/re/c/util/cap_alloc.h>
#include <pthread.h>
#include <unistd.h>

#include "crypto_server.h"
#include "seckey_log.h"
#include "server_loop.h"
#include "tz_devinf_server.h"
#include "tz_seckey_server.h"

namespace {

using namespace seckey;

constexpr char kLogCertPath[] = "rom/log.crt";
constexpr char kLogKeyFile[] = "/mnt/vendor/persist/LOG.ini";

// A thread whose gate could not be bound has nothing to wait for: it
// stays blocked, as an open wait on no gate does on the kernel.
[[noreturn]] void park() {
  for (;;) pause();
}

void *TZ_key_thread(void *) {
  static TZ_seckey_server server(Seckey_state::instance(), kLogCertPath, kLogKeyFile);
  if (!seckey_register(&server, "TZ_key")) {
    SECKEY_ERR("Couldn't register TZ_seckey service !!!\n");
    park();
  }
  seckey_server_loop(L4_INVALID_CAP);
}

void *TZ_dev_thread(void *) {
  static TZ_devinf_server server(Seckey_state::instance());
  if (!seckey_register(&server, "TZ_devinf")) {
    SECKEY_ERR("Couldn't register TZ_devinf service !!!\n");
    park();
  }
  seckey_server_loop(L4_INVALID_CAP);
}

void *TZ_cry_thread(void *) {
  SECKEY_LOG(3, "qvsecure tz_crypto started!\n");
  l4_cap_idx_t slot = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(slot)) {
    SECKEY_ERR("Cannot allocate capability \n");
    return nullptr;
  }
  static Crypto_server server(Seckey_state::instance(), slot);
  if (!seckey_register(&server, "TZ_crypto")) {
    SECKEY_ERR("Cannot register capability server object\n");
    return nullptr;
  }
  seckey_server_loop(slot);
}

}  // namespace

int main() {
  void *(*const threads[])(void *) = {TZ_key_thread, TZ_dev_thread, TZ_cry_thread};
  for (auto fn : threads) {
    pthread_t t;
    if (pthread_create(&t, nullptr, fn, nullptr) != 0) SECKEY_ERR("cannot start a service thread\n");
  }
  park();
}
