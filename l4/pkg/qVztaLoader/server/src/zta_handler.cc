#include "zta_handler.h"

#include "client_request.h"
#include "loader_log.h"

namespace {

// Working from the start of a request until its answer, whatever the
// outcome; idle (to be picked again) after it.
class Busy_mark {
 public:
  explicit Busy_mark(std::atomic<uint32_t> &busy) : busy_(busy) {
    busy_.store(handler_slot::kWorking, std::memory_order_release);
  }
  ~Busy_mark() { busy_.store(handler_slot::kIdle, std::memory_order_release); }

 private:
  std::atomic<uint32_t> &busy_;
};

}  // namespace

int Zta_handler::dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
  Busy_mark busy(slot_.busy);
  l4_uint32_t op = ~0u, pa_lo = 0, pa_hi = 0, size = 0;
  ios >> op;
  if (op != ZTA_HANDLER_OP_CLIENT_REQUEST) {
    ZTA_LOADER_ERR("Unknown opcode %u\n", op);
    return 0;
  }
  // Words travel as 32 bits in every tree: the address is two of them.
  ios >> pa_lo >> pa_hi >> size;
  handle_client_request(mgr_.pool(), mgr_.context(), uint64_t(pa_hi) << 32 | pa_lo, size);
  return 0;
}
