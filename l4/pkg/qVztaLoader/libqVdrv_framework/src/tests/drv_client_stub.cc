// A client TA as a driver meets it, for the framework tests: the real
// service thread of libqVzta serves its "ta_service" gate and user-map
// dataspace over two pages at drv_test::kClientPages, and the main thread
// answers "ta_manager" operation 3 for this client's UUID only.
#include <l4/cxx/ipc_server>
#include <l4/re/dataspace>
#include <l4/re/env>
#include <l4/re/mem_alloc>
#include <l4/re/rm>
#include <l4/re/util/cap_alloc>
#include <l4/re/util/object_registry>
#include <stdio.h>
#include <string.h>

#include "drv_test_layout.h"
#include "zta_ta_service.h"
#include "tee_ta_api.h"

// What a TA image would supply: the service thread answers who this TA
// calls, which needs the TA's own record.
extern "C" ta_cfg const *_ta_cfg = nullptr;

namespace {

constexpr l4_uint32_t kOpTaGate = 3;

class Manager : public L4::Server_object {
 public:
  explicit Manager(volatile l4_uint8_t *pages) : pages_(pages) {}

  int dispatch(l4_umword_t, L4::Ipc::Iostream &ios) override {
    l4_uint32_t op = ~0u;
    ios >> op;
    if (op == drv_test::kOpPeek) {
      l4_uint32_t off = 0;
      ios >> off;
      if (off >= drv_test::kClientSize) return -L4_ERANGE;
      ios << l4_uint32_t(pages_[off]);
      return 0;
    }
    if (op != kOpTaGate) return -L4_ENOSYS;
    l4_uint32_t w[4];
    for (auto &x : w) ios >> x;
    if (memcmp(w, drv_test::kClientUuidWords, sizeof(w)) != 0) return -L4_ENOENT;
    ios << L4::Ipc::Snd_fpage(L4::Cap<void>(l4re_env_get_cap("ta_service")), L4_CAP_FPAGE_RWS);
    return 0;
  }

 private:
  volatile l4_uint8_t *pages_;
};

}  // namespace

int main() {
  auto ds = L4Re::Util::cap_alloc.alloc<L4Re::Dataspace>();
  l4_addr_t at = drv_test::kClientPages;
  if (!ds.is_valid() || L4Re::Env::env()->mem_alloc()->alloc(drv_test::kClientSize, ds, 0) != 0 ||
      L4Re::Env::env()->rm()->attach(&at, drv_test::kClientSize, 0, ds, 0, 12) != 0) {
    fprintf(stderr, "drv_client_stub: no pages at 0x%lx\n", drv_test::kClientPages);
    return 1;
  }
  auto *pages = reinterpret_cast<volatile l4_uint8_t *>(at);
  for (unsigned long i = 0; i < drv_test::kClientSize; ++i) pages[i] = drv_test::client_byte(i);
  if (start_ta_service() != 0) return 2;
  static Manager manager(pages);
  L4Re::Util::Registry_server<> srv;
  if (!srv.registry()->register_obj(&manager, "ta_manager").is_valid()) {
    fprintf(stderr, "drv_client_stub: no ta_manager capability to serve\n");
    return 3;
  }
  srv.loop();
}
