#include "driver_control.h"

#include <l4/sys/err.h>
#include <l4/host/phys_mem.h>
#include <nw_control_protocol.h>
#include <optee_msg_record.h>

#include <cstring>

#include "control_service.h"

namespace nw {

namespace {
constexpr long kWaitMs = 60000;

// An entry of a POST request: command, sub-command, arguments 1-3, each as
// two words (low, high).
nq_entry read_entry(L4::Ipc::Iostream &ios) {
  uint64_t v[5];
  for (auto &x : v) {
    l4_uint32_t lo = 0, hi = 0;
    ios >> lo >> hi;
    x = uint64_t(hi) << 32 | lo;
  }
  nq_entry e{};
  e.command = v[0];
  e.sub_command = v[1];
  e.arg1 = v[2];
  e.arg2 = v[3];
  e.arg3 = v[4];
  return e;
}

}  // namespace

bool announce_page(State *s, Nq_driver *d, uint32_t size, long timeout_ms) {
  nq_entry e{};
  e.command = NQ_TRIGGER;
  e.sub_command = NQ_TRIGGER_VFS_SHM;
  e.arg1 = s->page_pa;
  e.arg2 = size ? size : s->page_size;
  if (!d->request(e, nullptr, timeout_ms)) return false;
  s->announced_size = uint32_t(e.arg2);
  s->announced = true;
  return true;
}

int Driver_control::dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
  l4_uint32_t op = 0;
  ios >> op;
  switch (op) {
    case NW_CTL_ANNOUNCE: {
      l4_uint32_t size = 0;
      ios >> size;
      return announce_page(s_, d_, size, kWaitMs) ? 0 : -L4_EIO;
    }
    case NW_CTL_WAIT_READY:
      return d_->wait_ready(kWaitMs) ? 0 : -L4_EIO;
    case NW_CTL_POST: {
      l4_uint32_t queue = 0;
      ios >> queue;
      nq_entry e = read_entry(ios);
      if (!d_->is_set_up()) return -L4_EIO;
      if (queue == 3) {
        d_->post_inline(e);
        return 0;
      }
      if (queue != 1) return -L4_EINVAL;
      return request(ios, e, nullptr);
    }
    case NW_CTL_POST_BOTH: {
      nq_entry e = read_entry(ios);
      nq_entry inline_entry = read_entry(ios);
      if (!d_->is_set_up()) return -L4_EIO;
      return request(ios, e, &inline_entry);
    }
    case NW_CTL_SET_HEADER: {
      l4_uint32_t queue = 0, clo = 0, chi = 0, wlo = 0, whi = 0;
      ios >> queue >> clo >> chi >> wlo >> whi;
      if (queue < 1 || queue > 3 || !d_->is_set_up()) return -L4_EINVAL;
      d_->set_header(queue - 1, uint64_t(chi) << 32 | clo, uint64_t(whi) << 32 | wlo);
      return 0;
    }
    case NW_CTL_REGISTER_POOL:
      return register_pool(ios);
    case NW_CTL_CLIENT_CALL:
      return client_call(ios);
    case NW_CTL_RESTORE_HEADERS:
      if (!d_->is_set_up()) return -L4_EINVAL;
      d_->restore_headers();
      return 0;
    default:
      return agent_control_op(s_, op, ios);
  }
}

int Driver_control::request(L4::Ipc::Iostream &ios, nq_entry const &e, nq_entry const *inline_too) {
  nq_entry echo{};
  if (!d_->request(e, &echo, 30000, inline_too)) return -L4_EIO;
  uint64_t const out[5] = {echo.command, echo.sub_command, echo.arg1, echo.arg2, echo.arg3};
  for (uint64_t x : out) ios << l4_uint32_t(x) << l4_uint32_t(x >> 32);
  return 0;
}

int Driver_control::register_pool(L4::Ipc::Iostream &ios) {
  l4_uint32_t lo = 0, hi = 0, size = 0;
  ios >> lo >> hi >> size;
  uint64_t pa = uint64_t(hi) << 32 | lo;
  if (size < sizeof(optee_msg_record) || pool_) return -L4_EINVAL;
  L4Re::Host::phys_mem_add(pa, size, L4Re::Host::World::Normal);
  auto *p = static_cast<uint8_t *>(L4Re::Host::phys_mem_map(pa, size));
  if (!p) return -L4_EINVAL;
  nq_entry e{};
  e.command = NQ_CLIENT_API;
  e.sub_command = NQ_CLIENT_API_REGISTER_POOL;
  e.arg1 = pa;
  e.arg2 = size;
  if (!d_->request(e, nullptr, kWaitMs)) return -L4_EIO;
  pool_pa_ = pa;
  pool_size_ = size;
  pool_ = p;
  return 0;
}

int Driver_control::client_call(L4::Ipc::Iostream &ios) {
  l4_uint32_t cmd = 0, func = 0, session = 0;
  ios >> cmd >> func >> session;
  if (!pool_) return -L4_EINVAL;
  optee_msg_record r{};
  r.cmd = cmd;
  r.func = func;
  r.session = session;
  r.ret = OPTEE_RESULT_NOT_CARRIED_OUT;
  r.ret_origin = 0;
  std::memcpy(pool_, &r, sizeof r);
  nq_entry e{};
  e.command = NQ_CLIENT_API;
  e.sub_command = NQ_CLIENT_API_ZTA_MSG;
  e.arg1 = pool_pa_;
  e.arg2 = sizeof r;
  if (!d_->request(e, nullptr, kWaitMs)) return -L4_EIO;
  std::memcpy(&r, pool_, sizeof r);
  ios << r.ret << r.ret_origin << r.session;
  return 0;
}

}  // namespace nw
