#include "dataspace_object.h"

#include <fcntl.h>
#include <l4/host/phys_mem.h>
#include <l4/re/c/dataspace.h>
#include <l4/sys/err.h>

#include "cap_table.h"
#include "region_map.h"
#include "wire_message.h"

namespace l4host {

constexpr l4_uint64_t kPage = 4096;
constexpr unsigned kMemRights = 0x7;  // read 4, write 2, execute 1

bool Ds_object::invoke(l4_msgtag_t tag, l4_utcb_t *u, unsigned, l4_msgtag_t *reply) {
  if (tag.label() == L4_PROTO_KOBJECT) {
    *reply = dec_refcnt_reply(tag, u);
  } else if (tag.label() != L4RE_PROTO_DATASPACE) {
    *reply = reply_tag(-L4_EBADPROTO);
  } else if (tag.words() == 0) {
    *reply = reply_tag(-L4_EINVAL);
  } else if (u->mrs.mr[0] != L4RE_DS_OP_STATS) {
    *reply = reply_tag(-L4_ENOSYS);
  } else {
    u->mrs.mr[0] = l4_umword_t(size_);
    u->mrs.mr[1] = 1;
    *reply = reply_tag(0, 2);
  }
  return true;
}

Export Ds_object::export_to(unsigned) const {
  Export x;
  // The offset in pages and the exact size in bytes share the one identity
  // word, so a dataspace of 4 GiB or more cannot travel (it arrives empty).
  if (size_ > 0xFFFFFFFFu) return x;
  x.kind = Kind::Dataspace;
  x.id = ((offset_ / kPage) << 32) | size_;
  x.fds.push_back(fd_);
  return x;
}

Kobject_ptr import_dataspace(l4_uint64_t id, std::vector<Shared_fd> const &fds) {
  if (fds.size() != 1 || !fds[0]) return nullptr;
  return std::make_shared<Ds_object>(fds[0], (id >> 32) * kPage, id & 0xFFFFFFFFu);
}

void export_memory_item(l4_umword_t control, l4_umword_t fpage, Wire_item &it, std::vector<Shared_fd> &fds) {
  unsigned order = (fpage >> 6) & 0x3F;
  unsigned rights = fpage & kMemRights;
  it.control = uint32_t(control);
  it.kind = 0;
  it.nfds = 0;
  it.id = 0;
  fds.clear();
  if (order < 12 || order >= sizeof(l4_addr_t) * 8) order = 12;
  it.fpage = uint32_t((order << 6) | 0x10);
  l4_addr_t size = l4_addr_t(1) << order;
  l4_addr_t addr = fpage & ~(size - 1);
  Backing b;
  // Nothing travels for pages this task cannot share (not attached from a
  // dataspace): the receiver gets no mapping, as for an unmapped page.
  if (!Region_map::get().backing_of(addr, size, &b)) return;
  if (!b.writable) rights &= ~2u;
  it.fpage |= rights;
  it.kind = uint32_t(Kind::Dataspace);
  it.id = b.offset;
  it.nfds = 1;
  fds.push_back(b.fd);
}

l4_umword_t receive_memory_item(l4_umword_t window, Wire_item const &it, std::vector<Shared_fd> const &fds) {
  if (!is_memory_fpage(window) || it.kind != uint32_t(Kind::Dataspace) || fds.size() != 1) return 0;
  unsigned wo = (window >> 6) & 0x3F;
  unsigned so = (it.fpage >> 6) & 0x3F;
  if (wo < 12 || so < 12 || wo >= sizeof(l4_addr_t) * 8 || so >= 40) return 0;
  l4_addr_t wsize = l4_addr_t(1) << wo;
  l4_addr_t waddr = window & ~(wsize - 1);
  l4_uint64_t ssize = l4_uint64_t(1) << so;
  l4_uint64_t hot = it.control & ~0x3FFUL;
  l4_addr_t dst;
  l4_uint64_t src_off, len;
  if (so >= wo) {
    // The window takes the part of the sent page that holds the hot spot.
    dst = waddr;
    src_off = (hot % ssize) & ~l4_uint64_t(wsize - 1);
    len = wsize;
  } else {
    dst = waddr + l4_addr_t((hot % wsize) & ~(ssize - 1));
    src_off = 0;
    len = ssize;
  }
  Backing b;
  b.fd = fds[0];
  b.offset = it.id + src_off;
  // The sender's item decides the rights; a window names only place and size.
  unsigned rights = it.fpage & kMemRights;
  b.writable = (rights & 2) != 0;
  if (!Region_map::get().map_received(dst, l4_addr_t(len), b)) return 0;
  unsigned order = so >= wo ? wo : so;
  return dst | (order << 6) | 0x10 | rights;
}

void unmap_memory_fpage(l4_umword_t fpage) {
  unsigned order = (fpage >> 6) & 0x3F;
  if (order < 12 || order >= sizeof(l4_addr_t) * 8) return;
  l4_addr_t size = l4_addr_t(1) << order;
  Region_map::get().unmap_received(fpage & ~(size - 1), size);
}

}  // namespace l4host

namespace L4Re {
namespace Host {

long phys_mem_dataspace(l4_uint64_t pa, l4_uint64_t size, l4_cap_idx_t slot) {
  using namespace l4host;
  if (size == 0 || (pa | size) % kPage != 0 || l4_is_invalid_cap(slot)) return -L4_EINVAL;
  Phys_range r;
  if (!phys_mem_find(pa, size, &r)) return -L4_ENOENT;
  int fd = fcntl(r.fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return -L4_ENOMEM;
  auto ds = std::make_shared<Ds_object>(share_fd(fd), r.offset + (pa - r.pa), size);
  return Cap_table::get().install(slot, ds, L4_CAP_FPAGE_RWSD) ? 0 : -L4_EINVAL;
}

}  // namespace Host
}  // namespace L4Re
