/*
 * Carries out control requests through the driver and the client messages it was given. The
 * operation word is read first, then its arguments in a fixed order; 64-bit values travel as two
 * 32-bit words, low word first. Raw entries go through request(), which returns the echo, while
 * client calls go through the parameter pool. open_channel starts a thread that serves another
 * Driver_control over the same State, driver and client messages, so a call that waits on one gate
 * does not occupy the thread of another.
 */
#include "driver_control.h"

#include <l4/re/env>
#include <l4/re/util/object_registry>
#include <l4/sys/err.h>
#include <nw_control_protocol.h>
#include <optee_msg_record.h>
#include <pthread-l4.h>
#include <semaphore.h>

#include <atomic>
#include <cstring>

#include "control_service.h"

namespace nw {

namespace {
constexpr long kWaitMs = 60000;
constexpr unsigned kMaxChannels = 16;
// Counts channels for the whole process. It goes down only when opening one fails, because the
// loop of a served channel does not return.
std::atomic<unsigned> channels{0};

// Handed from open_channel to the new thread, which may touch it only up to its sem_post:
// open_channel deletes it after that.
struct Channel_start {
  State *s;
  Nq_driver *d;
  Client_messages *m;
  sem_t ready;
  L4::Cap<L4::Kobject> gate;
};

void *serve_channel(void *arg) {
  auto *start = static_cast<Channel_start *>(arg);
  // Bound to the calling thread, so that requests to the new gate arrive in this thread's server
  // loop.
  L4Re::Util::Object_registry registry(L4::Cap<L4::Thread>(pthread_getl4cap(pthread_self())),
                                       L4Re::Env::env()->factory());
  // Lives on this thread's stack, which is enough because the loop below keeps the function from
  // returning.
  Driver_control control(start->s, start->d, start->m);
  L4::Cap<L4::Kobject> gate = registry.register_obj(&control);
  start->gate = gate;
  // Posted when registration failed too, or open_channel would wait for ever. From here on only
  // the local gate may be used.
  sem_post(&start->ready);
  if (!gate.is_valid()) return nullptr;
  L4::Server<> server(l4_utcb());
  server.loop(registry);
}

// An entry of a POST request: command, sub-command, arguments 1-3, each as
// two words (low, high).
nq_entry read_entry(L4::Ipc::Iostream &ios) {
  uint64_t v[5];
  for (auto &x : v) {
    l4_uint32_t lo = 0, hi = 0;
    ios >> lo >> hi;
    // For example, lo 5 and hi 1 give 0x100000005.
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
  // The State changes only after the request succeeded, so a failure leaves an earlier
  // announcement as it was.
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
      // Queue 3 gets no echo, so 0 means only that the entry was handed over. Queue 1 waits for
      // its echo, and other numbers are refused.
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
      // Callers number the queues 1 to 3, the driver 0 to 2.
      d_->set_header(queue - 1, uint64_t(chi) << 32 | clo, uint64_t(whi) << 32 | wlo);
      return 0;
    }
    case NW_CTL_REGISTER_POOL: {
      l4_uint32_t lo = 0, hi = 0, size = 0;
      ios >> lo >> hi >> size;
      return m_->register_pool(uint64_t(hi) << 32 | lo, size);
    }
    case NW_CTL_CLIENT_CALL:
      return client_call(ios);
    case NW_CTL_CLIENT_MESSAGE: {
      l4_uint32_t lo = 0, hi = 0, size = 0;
      ios >> lo >> hi >> size;
      return m_->post(uint64_t(hi) << 32 | lo, size);
    }
    case NW_CTL_OPEN_CHANNEL:
      return open_channel(ios);
    case NW_CTL_WAIT_BUSY: {
      l4_uint32_t n = 0;
      ios >> n;
      return m_->wait_busy(n, kWaitMs) ? 0 : -L4_EIO;
    }
    case NW_CTL_WAIT_OVERDUE: {
      l4_uint32_t n = 0;
      ios >> n;
      uint64_t count = 0;
      if (!m_->wait_overdue(n, kWaitMs, &count)) return -L4_EIO;
      ios << l4_uint32_t(count);
      return 0;
    }
    case NW_CTL_BUSY_COUNT:
      ios << l4_uint32_t(m_->busy_count());
      return 0;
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
  // The echo goes back as ten words, in the same field order and low-high pairs that read_entry
  // takes.
  uint64_t const out[5] = {echo.command, echo.sub_command, echo.arg1, echo.arg2, echo.arg3};
  for (uint64_t x : out) ios << l4_uint32_t(x) << l4_uint32_t(x >> 32);
  return 0;
}

// Builds a record at the start of the pool, posts it, then copies the same bytes back to read the
// answer. Without a pool it answers -L4_EINVAL, and a non-zero result of post() is returned with
// no answer words.
int Driver_control::client_call(L4::Ipc::Iostream &ios) {
  l4_uint32_t cmd = 0, func = 0, session = 0;
  ios >> cmd >> func >> session;
  uint8_t *pool = m_->pool();
  if (!pool) return -L4_EINVAL;
  optee_msg_record r{};
  r.cmd = cmd;
  r.func = func;
  r.session = session;
  // Set beforehand, so a record that comes back untouched shows this value and not a result.
  r.ret = OPTEE_RESULT_NOT_CARRIED_OUT;
  r.ret_origin = 0;
  std::memcpy(pool, &r, sizeof r);
  int posted = m_->post(m_->pool_pa(), sizeof r);
  if (posted != 0) return posted;
  std::memcpy(&r, pool, sizeof r);
  ios << r.ret << r.ret_origin << r.session;
  return 0;
}

int Driver_control::open_channel(L4::Ipc::Iostream &ios) {
  // The slot is claimed before the limit is checked, so two gates opening a channel at once cannot
  // both take the last one. Each failure path below gives it back.
  if (channels.fetch_add(1) >= kMaxChannels) {
    channels.fetch_sub(1);
    return -L4_ENOMEM;
  }
  auto *start = new Channel_start{s_, d_, m_, {}, {}};
  sem_init(&start->ready, 0, 0);
  pthread_t t;
  if (pthread_create(&t, nullptr, serve_channel, start) != 0) {
    channels.fetch_sub(1);
    sem_destroy(&start->ready);
    delete start;
    return -L4_ENOMEM;
  }
  pthread_detach(t);
  // sem_wait also returns early when a signal interrupts it; going on then would free start while
  // the thread still uses it.
  while (sem_wait(&start->ready) != 0) {
  }
  L4::Cap<L4::Kobject> gate = start->gate;
  sem_destroy(&start->ready);
  delete start;
  if (!gate.is_valid()) {
    channels.fetch_sub(1);
    return -L4_ENOMEM;
  }
  // The client calls the channel; it cannot serve or delete it.
  ios << L4::Ipc::Snd_fpage(gate, L4_CAP_FPAGE_RWS);
  return 0;
}

}  // namespace nw
