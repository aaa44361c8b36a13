// Mapping physical ranges through the memory services: reserve an aligned
// range of the address space, then a request and a commit per chunk, each
// chunk arriving as a naturally aligned memory flexpage.
#include <l4/re/c/rm.h>
#include <l4/re/env.h>
#include <l4/sys/cache.h>
#include <l4/sys/ipc.h>
#include <l4/sys/task.h>
#include <memory_client_protocol.h>
#include <qv_pf_log.h>
#include <qv_pf_mm.h>

#include <new>

#include "chunk_plan.h"
#include "mm_attr.h"
#include "mm_region.h"

#define MM_ERR(fmt, ...) \
  qv_pf_log_msg(5, "[%s:%d/%s]<err>%s" fmt, "world_mem", __LINE__, __func__, "", ##__VA_ARGS__)

namespace worldmem {
namespace {

constexpr char kSecure[] = "memory_client";
constexpr char kNs[] = "memory_client_ns";
// Limit for the upper 32 bits of an address: 0x1FFFFFFFFF is the last one accepted, 0x2000000000
// the first refused.
constexpr unsigned kMaxPaHigh = 31;

int addr_is_invalid(l4_uint64_t pa) {
  MM_ERR("Input physical addr is invalid[0x%llx]\n", (unsigned long long)pa);
  return -1;
}

// Folds both kinds of failure into one number: a failed IPC gives -2000 to -2031, otherwise the
// service's label is passed on, where 0 means success.
long ipc_result(l4_msgtag_t t, l4_utcb_t *u) {
  if (l4_msgtag_has_error(t)) return -2000 - long(l4_utcb_tcr_u(u)->error & 0x1F);
  return l4_msgtag_label(t);
}

// Whether an answer delivered a memory flexpage into the window.
bool chunk_placed(l4_msgtag_t t, l4_umword_t const *mr) {
  // Typed items follow the plain words and take two words each, so after w = 1 the flexpage word
  // is mr[2]. The bound keeps that index inside the message registers.
  unsigned w = l4_msgtag_words(t);
  return l4_msgtag_items(t) >= 1 && w + 1 < L4_UTCB_GENERIC_DATA_SIZE && (mr[w + 1] & ~0xFFFUL) != 0;
}

// One chunk: request, then commit into the armed window.
long do_map(char const *server, l4_uint64_t chunk_pa, l4_addr_t chunk_va, unsigned order, l4_uint32_t attr) {
  l4_cap_idx_t srv = l4re_env_get_cap(server);
  if (l4_is_invalid_cap(srv)) {
    MM_ERR("do_map: fail to get server cap[%s]\n", server);
    return -1;
  }
  l4_utcb_t *u = l4_utcb();
  l4_buf_regs_t *br = l4_utcb_br_u(u);
  // Clearing the buffer indices makes the receive items start at br[0], so the window set up below
  // is the one used.
  br->bdr &= ~0xFFFFFUL;
  br->br[0] = L4_ITEM_MAP;
  // The window is a memory flexpage: address, order from bit 6, type 0x10. Address 0x2000 with
  // order 13 gives 0x2350. The address must be aligned to the order, or its low bits would mix
  // with these fields.
  br->br[1] = chunk_va | (l4_umword_t(order) << 6) | 0x10;
  l4_umword_t *mr = l4_utcb_mr_u(u)->mr;
  mr[0] = MEMORY_CLIENT_OP_REQUEST;
  mr[1] = 0;
  mr[2] = l4_uint32_t(chunk_pa);
  mr[3] = l4_uint32_t(chunk_pa >> 32);
  mr[4] = attr;
  mr[5] = order;
  l4_msgtag_t t = l4_ipc_call(srv, u, l4_msgtag(0, MEMORY_CLIENT_WORDS, 0, 0), L4_IPC_NEVER);
  long r = ipc_result(t, u);
  if (r != 0) return r;
  // The answer lies in the same registers the commit is written to, so the placement check and the
  // token must be read first. The chunk may come with either answer, and the window stays armed
  // for both calls.
  bool placed = chunk_placed(t, mr);
  l4_umword_t token = mr[0];
  mr[0] = MEMORY_CLIENT_OP_COMMIT;
  mr[1] = 0;
  mr[2] = token;
  mr[3] = order;
  mr[4] = attr;
  mr[5] = order;
  t = l4_ipc_call(srv, u, l4_msgtag(0, MEMORY_CLIENT_WORDS, 0, 0), L4_IPC_NEVER);
  r = ipc_result(t, u);
  if (r != 0) return r;
  // A service that answers 0 without placing the chunk has not mapped it.
  if (!placed && !chunk_placed(t, mr)) return -L4_ENOENT;
  return 0;
}

// Removes the first count chunks of an area, one flexpage per call. The reservation stays, so the
// caller must free it afterwards.
void do_unmap(unsigned order, l4_addr_t area, l4_uint32_t count) {
  l4_utcb_t *u = l4_utcb();
  l4_addr_t chunk = l4_addr_t(1) << order;
  for (l4_uint32_t i = 0; i < count; ++i) {
    l4_umword_t *mr = l4_utcb_mr_u(u)->mr;
    mr[0] = L4_TASK_UNMAP_OP;
    mr[1] = L4_FP_ALL_SPACES;
    // The low bits ask for all rights to be revoked, which removes the page; fewer rights would
    // only reduce the access.
    mr[2] = ((area + i * chunk) & ~0xFFFUL) | (l4_umword_t(order) << 6) | 0x17;
    l4_ipc_call(L4RE_THIS_TASK_CAP, u, l4_msgtag(L4_PROTO_TASK, 3, 0, 0), L4_IPC_NEVER);
  }
}

// The chunks must go before the area is freed, or another thread could reserve the range while the
// old pages are still in it.
void unmap_region(mm_region const &r) {
  do_unmap(r.order, r.area, r.count);
  l4re_rm_free_area(r.area);
}

// Reserves the whole range, then maps it chunk by chunk. The record is filled only after the last
// chunk succeeded, so on an error the caller just deletes it.
int map_region(char const *server, l4_uint64_t pa, l4_uint32_t size, l4_uint32_t attr, mm_region *rec) {
  Chunk_plan plan;
  if (!plan_chunks(pa, size, &plan)) return -1;
  // Reserved with the alignment of the chunk order, since each chunk's window has to start at a
  // multiple of its size.
  l4_addr_t area = 0;
  // A range that does not fit the address space cannot be reserved.
  int err = plan.rounded > ~l4_addr_t(0) ? -L4_ENOMEM
                                          : l4re_rm_reserve_area(&area, l4_addr_t(plan.rounded),
                                                                 L4RE_RM_SEARCH_ADDR, plan.order);
  if (err != 0) {
    MM_ERR("reserve area failed! err=%d\n", err);
    return -2;
  }
  l4_uint64_t chunk = l4_uint64_t(1) << plan.order;
  for (l4_uint32_t i = 0; i < plan.count; ++i) {
    long e = do_map(server, plan.aligned_pa + i * chunk, area + l4_addr_t(i * chunk), plan.order, attr);
    if (e != 0) {
      MM_ERR("do_map failed. err=%d\n", int(e));
      // Chunk i itself was not mapped, so exactly the i chunks before it are undone: a failure at
      // the second chunk (i = 1) removes one.
      do_unmap(plan.order, area, i);
      MM_ERR("map memory failed! err=%d\n", int(e));
      l4re_rm_free_area(area);
      return -3;
    }
  }
  rec->pa = pa;
  rec->size = size;
  // Gives the caller the same offset into the chunk as the physical address: 0x10002800 with
  // aligned_pa 0x10002000 becomes area + 0x800.
  rec->va = area + l4_addr_t(pa - plan.aligned_pa);
  rec->attr = attr;
  rec->order = plan.order;
  rec->aligned_pa = plan.aligned_pa;
  rec->area = area;
  rec->count = plan.count;
  return 0;
}

// Shared path of the three map functions. On failure *va is left untouched and no record remains.
int map_into(List list, char const *server, l4_uint64_t pa, l4_uint32_t size, l4_uint32_t attr, l4_addr_t *va) {
  if ((pa >> 32) > kMaxPaHigh) return addr_is_invalid(pa);
  // A size of 0 has no chunk order; nothing sensible can be mapped.
  if (size == 0 || !va) return -1;
  // Allocated before anything is mapped, so running out of memory here leaves no mapping to undo.
  mm_region *rec = new (std::nothrow) mm_region{};
  if (!rec) return -1;
  int r = map_region(server, pa, size, attr, rec);
  if (r != 0) {
    delete rec;
    return r;
  }
  *va = rec->va;
  Region_lists::get().insert_front(list, rec);
  return 0;
}

int unmap_from(List list, l4_addr_t va) {
  // Taking the record off the list first means that of two threads unmapping the same address only
  // one gets it, and the other returns -1. The address must be exactly the one the map call gave.
  mm_region *rec = Region_lists::get().take(list, va);
  if (!rec) return -1;
  unmap_region(*rec);
  delete rec;
  return 0;
}

// Looks only in the Secure list, so addresses from the other two map functions give -1. The
// operation covers the requested size, not the whole chunks around it.
int cache_op(unsigned op, l4_addr_t va) {
  mm_region r;
  if (!Region_lists::get().find(List::Secure, va, &r)) return -1;
  l4_mem_op(op, r.va, r.va + r.size);
  return 0;
}

}  // namespace
}  // namespace worldmem

using namespace worldmem;

extern "C" {

int qv_pf_mm_map(l4_uint64_t pa, l4_uint32_t size, l4_uint32_t flags, l4_addr_t *va) {
  return map_into(List::Secure, kSecure, pa, size, mm_attr(List::Secure, flags), va);
}

// Uses the same service as qv_pf_mm_map, but has its own list and lets flag 0x40 through to the
// attribute word.
int qv_pf_mm_map_s_drm(l4_uint64_t pa, l4_uint32_t size, l4_uint32_t flags, l4_addr_t *va) {
  return map_into(List::Drm, kSecure, pa, size, mm_attr(List::Drm, flags), va);
}

int qv_pf_mm_map_ns(l4_uint64_t pa, l4_uint32_t size, l4_uint32_t flags, l4_addr_t *va) {
  return map_into(List::Ns, kNs, pa, size, mm_attr(List::Ns, flags), va);
}

// Each unmap function searches only the list its map function fills, so an address from another
// one is refused with -1 and stays mapped.
int qv_pf_mm_unmap(l4_addr_t va) { return unmap_from(List::Secure, va); }
int qv_pf_mm_unmap_s_drm(l4_addr_t va) { return unmap_from(List::Drm, va); }
int qv_pf_mm_unmap_ns(l4_addr_t va) { return unmap_from(List::Ns, va); }

int qv_pf_mm_inv_cache(l4_addr_t va) { return cache_op(L4_MEM_OP_CACHE_INV_DATA, va); }
int qv_pf_mm_flush_cache(l4_addr_t va) { return cache_op(L4_MEM_OP_CACHE_FLUSH_DATA, va); }

int qv_pf_mm_stub1(void) { return 0; }
int qv_pf_mm_stub2(void) { return 0; }

}  // extern "C"
