// hold_loader HANDLERS
// A stand-in of the loader whose TA never returns from one command: it
// serves "tee_server_s" as the loader does (2 takes the parameter pool, 3
// hands out the gate of an idle request handler, or no capability when
// every one of its HANDLERS is taken, as the loader does once it gave up
// waiting), and each handler carries out a client message at once (result
// 0, origin 4; an open gets a session number of its own) unless it invokes
// kHangCommand (or opens with that function word): that one is held
// until the test releases it through "hold" (hold_loader.h), as is the
// close of a session opened with kHangCloseCommand; "hold" also
// tells how many invokes and closes naming a session it carried out.
#include <l4/host/phys_mem.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/factory.h>
#include <l4/sys/ipc.h>
#include <l4/sys/ipc_gate.h>
#include <optee_msg_record.h>
#include <pthread-l4.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "hold_loader.h"

namespace {

enum : l4_umword_t { kOpRegisterPool = 2, kOpGetHandler = 3, kOpClientRequest = 0 };

std::mutex mu;
std::condition_variable cv;
uint64_t pool_pa = 0;
uint32_t pool_size = 0;
uint8_t *pool = nullptr;
std::vector<bool> taken;        // handlers handed out and not yet done
std::deque<unsigned> held;      // handlers holding a message, oldest first
std::vector<uint8_t const *> held_record;  // by handler, the record it holds
std::vector<bool> released;
uint32_t next_session = 0x1000;
std::map<uint32_t, unsigned> carried;  // invokes carried out, by the session they named
std::map<uint32_t, unsigned> closed;   // closes carried out, by the session they named
std::set<uint32_t> hang_close;         // sessions whose close is held

// The record at pa, when it lies in the pool.
uint8_t *record_at(uint64_t pa) {
  if (!pool || pa < pool_pa || pa - pool_pa + sizeof(optee_msg_record) > pool_size) return nullptr;
  return pool + (pa - pool_pa);
}

void handler(unsigned i) {
  l4_utcb_t *u = l4_utcb();
  l4_umword_t label = 0;
  l4_msgtag_t tag = l4_ipc_wait(u, &label, L4_IPC_NEVER);
  for (;;) {
    if (!tag.has_error() && u->mrs.mr[0] == kOpClientRequest) {
      uint64_t pa = uint64_t(uint32_t(u->mrs.mr[2])) << 32 | uint32_t(u->mrs.mr[1]);
      std::unique_lock<std::mutex> l(mu);
      if (uint8_t *rec = record_at(pa)) {
        optee_msg_record r;
        std::memcpy(&r, rec, sizeof r);
        if (r.cmd == 0) r.session = next_session++;
        if (r.cmd == 0 && r.func == kHangCloseCommand) hang_close.insert(r.session);
        bool hang = ((r.cmd == 0 || r.cmd == 1) && r.func == kHangCommand) ||
                    (r.cmd == 2 && hang_close.count(r.session) != 0);
        if (hang) {
          held_record[i] = rec;
          held.push_back(i);
          released[i] = false;
          cv.notify_all();
          cv.wait(l, [i] { return bool(released[i]); });
        }
        r.ret = 0;
        r.ret_origin = 4;
        std::memcpy(rec, &r, sizeof r);
        if (r.cmd == 1) ++carried[r.session];
        if (r.cmd == 2) {
          ++closed[r.session];
          cv.notify_all();
        }
      }
      taken[i] = false;
    }
    tag = l4_ipc_reply_and_wait(u, l4_msgtag(0, 0, 0, 0), &label, L4_IPC_SEND_TIMEOUT_0);
  }
}

void hold_control() {
  l4_utcb_t *u = l4_utcb();
  l4_umword_t label = 0;
  l4_msgtag_t tag = l4_ipc_wait(u, &label, L4_IPC_NEVER);
  for (;;) {
    l4_msgtag_t reply = l4_msgtag(0, 0, 0, 0);
    if (!tag.has_error()) {
      std::unique_lock<std::mutex> l(mu);
      switch (u->mrs.mr[0]) {
        case kHoldWait: {
          size_t n = size_t(u->mrs.mr[1]);
          // A minute at most, so a client whose calls never all arrive
          // fails on the count rather than waiting for ever.
          cv.wait_for(l, std::chrono::seconds(60), [n] { return held.size() >= n; });
          u->mrs.mr[0] = held.size();
          reply = l4_msgtag(0, 1, 0, 0);
          break;
        }
        case kHoldMarks: {
          // The marks are written by the normal world, which tells
          // nobody: looked at every millisecond, a minute at most.
          auto marks = [] {
            l4_umword_t w = held.size();
            for (size_t k = 0; k < held.size(); ++k) {
              auto const *word = reinterpret_cast<uint32_t const *>(held_record[held[k]] +
                                                                    offsetof(optee_msg_record, client_gone));
              if (__atomic_load_n(word, __ATOMIC_ACQUIRE) == OPTEE_CLIENT_GONE) w |= l4_umword_t(1) << (8 + k);
            }
            return w;
          };
          auto marked = [&] { return unsigned(__builtin_popcountl(marks() >> 8)); };
          size_t n = size_t(u->mrs.mr[1]);
          auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
          while (marked() < n && std::chrono::steady_clock::now() < until) cv.wait_for(l, std::chrono::milliseconds(1));
          u->mrs.mr[0] = marks();
          reply = l4_msgtag(0, 1, 0, 0);
          break;
        }
        case kHoldRelease:
          if (!held.empty()) {
            released[held.front()] = true;
            held.pop_front();
            cv.notify_all();
          }
          break;
        case kHoldReleaseNewest:
          if (!held.empty()) {
            released[held.back()] = true;
            held.pop_back();
            cv.notify_all();
          }
          break;
        case kHoldCarried:
          u->mrs.mr[0] = carried[uint32_t(u->mrs.mr[1])];
          reply = l4_msgtag(0, 1, 0, 0);
          break;
        case kHoldWaitClose: {
          uint32_t s = uint32_t(u->mrs.mr[1]);
          if (!cv.wait_for(l, std::chrono::seconds(60), [s] { return closed.count(s) != 0; }))
            reply = l4_msgtag(-110, 0, 0, 0);
          break;
        }
        case kHoldClosed:
          u->mrs.mr[0] = closed.count(uint32_t(u->mrs.mr[1])) ? closed[uint32_t(u->mrs.mr[1])] : 0;
          reply = l4_msgtag(0, 1, 0, 0);
          break;
        case kHoldDie:
          kill(getpid(), SIGKILL);
          break;
        default:
          reply = l4_msgtag(-38, 0, 0, 0);
      }
    }
    tag = l4_ipc_reply_and_wait(u, reply, &label, L4_IPC_SEND_TIMEOUT_0);
  }
}

}  // namespace

int main(int argc, char **argv) {
  unsigned n = argc > 1 ? unsigned(std::strtoul(argv[1], nullptr, 0)) : 4;
  taken.assign(n, false);
  released.assign(n, false);
  held_record.assign(n, nullptr);
  std::vector<l4_cap_idx_t> gates(n, L4_INVALID_CAP);
  // Each handler serves a gate of its own, bound to its thread.
  static std::vector<std::promise<l4_cap_idx_t>> made(n);
  for (unsigned i = 0; i < n; ++i) {
    std::future<l4_cap_idx_t> gate = made[i].get_future();
    std::thread([i] {
      l4_cap_idx_t g = l4re_util_cap_alloc();
      if (l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, g, pthread_getl4cap(pthread_self()), 0x20)) < 0)
        std::exit(2);
      made[i].set_value(g);
      handler(i);
    }).detach();
    gates[i] = gate.get();
  }
  std::thread([] {
    if (l4_error(l4_ipc_gate_bind_thread(l4re_env_get_cap("hold"), pthread_getl4cap(pthread_self()), 0x10)) < 0)
      std::exit(3);
    hold_control();
  }).detach();

  if (l4_error(l4_ipc_gate_bind_thread(l4re_env_get_cap("tee_server_s"), L4RE_MAIN_THREAD_CAP, 0x10)) < 0) return 1;
  l4_utcb_t *u = l4_utcb();
  l4_umword_t label = 0;
  l4_msgtag_t tag = l4_ipc_wait(u, &label, L4_IPC_NEVER);
  for (;;) {
    l4_msgtag_t reply = l4_msgtag(0, 0, 0, 0);
    if (!tag.has_error() && u->mrs.mr[0] == kOpRegisterPool) {
      std::lock_guard<std::mutex> l(mu);
      uint64_t pa = uint64_t(uint32_t(u->mrs.mr[2])) << 32 | uint32_t(u->mrs.mr[1]);
      uint32_t size = uint32_t(u->mrs.mr[3]);
      if (!pool && size) {
        pool = static_cast<uint8_t *>(L4Re::Host::phys_mem_map(pa, size));
        pool_pa = pa;
        pool_size = pool ? size : 0;
      }
    } else if (!tag.has_error() && u->mrs.mr[0] == kOpGetHandler) {
      std::lock_guard<std::mutex> l(mu);
      for (unsigned i = 0; i < n; ++i)
        if (!taken[i]) {
          taken[i] = true;
          u->mrs.mr[0] = L4_ITEM_MAP;
          u->mrs.mr[1] = l4_obj_fpage(gates[i], 0, L4_CAP_FPAGE_RWS).raw;
          reply = l4_msgtag(0, 0, 1, 0);
          break;
        }
    }
    tag = l4_ipc_reply_and_wait(u, reply, &label, L4_IPC_SEND_TIMEOUT_0);
  }
}
