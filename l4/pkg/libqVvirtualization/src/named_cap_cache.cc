#include "named_cap_cache.h"

#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <l4/sys/task.h>
#include <l4/util/atomic.h>
#include <l4/util/util.h>

#include <cstring>
#include <list>
#include <string>

#include "tvm_log.h"

namespace taskvm {
namespace {

constexpr size_t kNameField = 128;

struct Entry {
  char name[kNameField];
  l4_cap_idx_t sel;
};

// Entries are appended and never removed; the lock word is held across the
// provider call so one name is fetched once.
struct Cache {
  volatile long lock = 0;
  std::list<Entry> entries;
};

Cache &cache() {
  static Cache *c = new Cache;  // used until the task ends
  return *c;
}

class Lock_guard {
 public:
  explicit Lock_guard(volatile long &w) : w_(w) {
    while (!l4_atomic_cmpxchg(&w_, 0, 1)) l4_usleep(1);
  }
  ~Lock_guard() { l4_atomic_xchg(&w_, 0); }

 private:
  volatile long &w_;
};

// One request to the provider: words len + 1 twice, then the name with its
// zero from message byte 8; one receive window for the capability.
bool fetch(char const *name, l4_cap_idx_t slot) {
  l4_utcb_t *u = l4_utcb();
  size_t len = std::strlen(name);
  unsigned words = 2;
  u->mrs.mr[0] = uint32_t(len + 1);
  u->mrs.mr[1] = uint32_t(len + 1);
  if (len + 9 <= 252) {
    uint8_t bytes[244] = {};
    std::memcpy(bytes, name, len + 1);
    words = unsigned((len + 12) / 4);
    for (unsigned i = 2; i < words; ++i) {
      uint8_t const *b = &bytes[4 * (i - 2)];
      u->mrs.mr[i] = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
  }
  u->brs.bdr &= ~0xFFFFFUL;
  u->brs.br[0] = L4_ITEM_MAP;
  u->brs.br[1] = l4_obj_fpage(slot, 0, L4_CAP_FPAGE_RWSD).raw;
  u->brs.br[2] = 0;
  l4_msgtag_t tag = l4_ipc_call(l4re_env()->mem_alloc, u, l4_msgtag(kCapProviderProto, words, 0, 0),
                                L4_IPC_NEVER);
  if (l4_msgtag_has_error(tag) || l4_msgtag_words(tag) < 1) return false;
  int result = int(uint32_t(u->mrs.mr[0]));
  if (result != 0) return false;
  TVM_LOG(2, "  result  = %d \n", result);
  // Success names a capability only when one arrived in the slot.
  return l4_msgtag_items(tag) >= 1 && l4_task_cap_valid(L4RE_THIS_TASK_CAP, slot).label() == 1;
}

}  // namespace

int named_cap_get(char const *name, l4_cap_idx_t *sel) {
  Cache &c = cache();
  Lock_guard g(c.lock);
  for (Entry const &e : c.entries) {
    if (std::strcmp(e.name, name) == 0) {
      TVM_LOG(2, "  cap in table \n");
      *sel = e.sel;
      return 0;
    }
  }
  l4_cap_idx_t slot = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(slot) || !fetch(name, slot)) {
    l4re_util_cap_free(slot);
    *sel = L4_INVALID_CAP;
    return 1;
  }
  TVM_LOG(2, "  cap in parent pd \n");
  *sel = slot;
  Entry e{};
  std::strncpy(e.name, name, kNameField - 1);
  e.sel = slot;
  c.entries.push_back(e);
  return 0;
}

}  // namespace taskvm
