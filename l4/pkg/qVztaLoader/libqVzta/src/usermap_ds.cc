// The user-map dataspace: a map request's offset is an address of this TA,
// and the answer maps the page that holds it to the requester.
#include <l4/sys/err.h>
#include <stdio.h>

#include "trlog.h"
#include "zta_ta_service.h"

namespace {

constexpr l4_umword_t kPageMask = ~l4_umword_t(0xFFF);
constexpr l4_umword_t kMapCached = 0x38;      // map item, cacheable memory
constexpr l4_umword_t kPageMemFpage = 0x310;  // order 12, memory flexpage
constexpr l4_umword_t kRightsRw = 6, kRightsRo = 4;

// True when the page at addr is mapped readable and writable in this
// process. A peer chooses the address, and the page is stored into below,
// so a page that is not ours to write must not be touched at all.
bool page_writable(l4_umword_t addr) {
  FILE *maps = fopen("/proc/self/maps", "re");
  if (!maps) return false;
  bool ok = false;
  unsigned long lo, hi;
  char perms[5];
  char line[512];
  while (fgets(line, sizeof(line), maps)) {
    if (sscanf(line, "%lx-%lx %4s", &lo, &hi, perms) != 3) continue;
    if (addr >= lo && addr < hi) {
      ok = perms[0] == 'r' && perms[1] == 'w';
      break;
    }
  }
  fclose(maps);
  return ok;
}

}  // namespace

int Usermap_dataspace::dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
  if (l4_msgtag_label(ios.tag()) != kUsermapDsProto) return -L4_EBADPROTO;
  l4_uint32_t op = ~0u;
  ios >> op;
  if (op != kUsermapDsOpMap) return -L4_ENOSYS;
  l4_umword_t offset = 0, spot = 0, flags = 0;
  ios >> offset >> spot >> flags;
  offset &= kPageMask;
  spot &= kPageMask;
  log_msg(2, 2, "offset:%08lx, spot:%08x flags: %08x\n", static_cast<unsigned long>(offset),
          static_cast<unsigned>(spot), static_cast<unsigned>(flags));
  if (!page_writable(offset)) return -L4_EFAULT;
  // Brings the page in; an atomic no-op store keeps a write that another
  // thread makes to the same byte meanwhile.
  __atomic_fetch_or(reinterpret_cast<unsigned char *>(offset), 0, __ATOMIC_RELAXED);
  l4_fpage_t fp;
  fp.raw = offset | kPageMemFpage | ((flags & 1) ? kRightsRw : kRightsRo);
  ios << L4::Ipc::Snd_fpage(fp, spot, kMapCached & ~l4_umword_t(L4_ITEM_MAP));
  return 0;
}
