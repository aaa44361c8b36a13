// TZ_sem: named counting semaphores for every TEE task. Waits never block
// here: an attempt answers at once and clients poll.
#include <l4/cxx/ipc_server>
#include <l4/re/util/object_registry>
#include <tz_sem_protocol.h>

#include <cstdio>
#include <string>

#include "sem_table.h"

namespace {

class Sem_server : public L4::Server_object {
 public:
  int dispatch(l4_umword_t, L4::Ipc::Iostream &ios) override {
    l4_uint32_t op = 0;
    ios >> op;
    switch (op) {
      case TZ_SEM_OP_CREATE:
        return create(ios);
      case TZ_SEM_OP_SIGNAL:
        return with_id_count(ios, &tzsem::Sem_table::signal);
      case TZ_SEM_OP_WAIT:
        return with_id_count(ios, &tzsem::Sem_table::try_wait);
      case TZ_SEM_OP_DELETE: {
        l4_uint32_t id = 0;
        ios >> id;
        ios << l4_int32_t(table_.remove(id));
        return 0;
      }
      case TZ_SEM_OP_ATTEMPTS: {
        l4_uint32_t id = 0;
        ios >> id;
        ios << table_.attempts(id);
        return 0;
      }
      default:
        return -L4_ENOSYS;
    }
  }

 private:
  int create(L4::Ipc::Iostream &ios) {
    l4_int32_t a = 0, b = 0;
    l4_uint32_t n = 0;
    ios >> a >> b >> n;
    unsigned words = ios.words_left();
    if (n == 0 || n > TZ_SEM_MAX_NAME || words < (n + 3) / 4) return -L4_EINVAL;
    uint32_t packed[TZ_SEM_MAX_NAME / 4] = {};
    for (unsigned i = 0; i < (n + 3) / 4; ++i) ios >> packed[i];
    std::string name;
    for (l4_uint32_t i = 0; i < n; ++i) name += tz_sem_name_byte(packed, i);
    l4_uint32_t id = 0;
    l4_int32_t status = table_.create(name, a, b, &id);
    ios << id << status;
    return 0;
  }

  int with_id_count(L4::Ipc::Iostream &ios, int32_t (tzsem::Sem_table::*fn)(uint32_t, int32_t)) {
    l4_uint32_t id = 0;
    l4_int32_t count = 0;
    ios >> id >> count;
    ios << l4_int32_t((table_.*fn)(id, count));
    return 0;
  }

  tzsem::Sem_table table_;
};

}  // namespace

int main() {
  static Sem_server server;
  L4Re::Util::Registry_server<> srv;
  if (!srv.registry()->register_obj(&server, "TZ_sem").is_valid()) {
    std::fprintf(stderr, "TZ_sem: no TZ_sem capability to serve\n");
    return 1;
  }
  srv.loop();
}
