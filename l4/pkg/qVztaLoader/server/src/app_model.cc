/*
 * Does the address-space work of starting a TA: it attaches or reserves ranges in the TA's region
 * map, fills segments through temporary local mappings, and builds the start-up stack in memory
 * that the loader maps too. The task pointer has to be set before any method that reaches the TA's
 * region map, gates or capabilities. Dataspaces allocated here are kept in owned_ until the
 * destructor gives them up, and ranges placed in the TA are recorded in layout_. Reserving reports
 * failure by its return value, while attaching to the task and allocating throw.
 */
#include "app_model.h"

#include <l4/cxx/exceptions>
#include <l4/re/c/mem_alloc.h>
#include <l4/re/c/rm.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/re/l4aux.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "elf_image.h"
#include "image_file.h"
#include "ta_name_space.h"

namespace ZtaLoader {
namespace {

uint32_t page_down(uint32_t a) { return a & ~(kPageSize - 1); }
// The sum is formed in 64 bits so that rounding near 4 GiB does not wrap: with 4 KiB pages
// 0xFFFFF001 becomes 0x100000000, not 0.
uint64_t page_up(uint64_t a) { return (a + kPageSize - 1) & ~uint64_t(kPageSize - 1); }

// A local read-write mapping, gone with the object.
class Local_rw {
 public:
  // A mapping starts on a page boundary, so the in-page part of offset enlarges the mapping and is
  // added back in get(). With 4 KiB pages, offset 0x1F00 and size 0x200 map 0x2000 bytes from
  // 0x1000. A failed attach leaves base_ null, and get() then returns null.
  Local_rw(l4_cap_idx_t ds, uint32_t size, uint32_t offset) : in_page_(offset & (kPageSize - 1)) {
    void *p = nullptr;
    if (l4re_rm_attach(&p, (unsigned long)page_up(uint64_t(size) + in_page_), L4RE_RM_SEARCH_ADDR, ds,
                       page_down(offset), 12) == 0)
      base_ = static_cast<uint8_t *>(p);
  }
  ~Local_rw() {
    if (base_) l4re_rm_detach(base_);
  }
  uint8_t *get() const { return base_ ? base_ + in_page_ : nullptr; }

 private:
  uint32_t in_page_;
  uint8_t *base_ = nullptr;
};

}  // namespace

Dbg::Dbg(unsigned mask, char const *tag) : tag_(tag) {
  l4re_aux_t const *aux = l4re_aux();
  enabled_ = aux && (aux->dbg_lvl & mask);
}

void Dbg::printf(char const *fmt, ...) const {
  if (!enabled_) return;
  va_list ap;
  va_start(ap, fmt);
  printf("%s: ", tag_);
  vprintf(fmt, ap);
  va_end(ap);
  fflush(stdout);
}

Am::Am() {
  info_.mem_alloc = L4RE_MEM_ALLOC_CAP;
  info_.factory = L4RE_FACTORY_CAP;
}

Am::~Am() {
  // Detached first, while owned_ still holds the stack's dataspace.
  if (stack_local_) l4re_rm_detach(stack_local_);
  // The started task holds what it needs of these on its own.
  for (l4_cap_idx_t c : owned_) l4re_util_cap_free_um(c);
}

l4_cap_idx_t Am::open_image_file(char const *path) {
  l4_cap_idx_t c = ZtaLoader::open_image_file(path);
  // A path that names one of the loader's own capabilities is borrowed.
  if (strchr(path, '/')) owned_.push_back(c);
  return c;
}

void Am::attach_to_task(uint32_t addr, uint32_t size, l4_cap_idx_t ds, uint32_t offset, uint32_t flags,
                        char const *desc) {
  void *at = reinterpret_cast<void *>(uintptr_t(addr));
  // Without a dataspace the range is only kept free; the added bit also ends up in the layout
  // entry.
  if (l4_is_invalid_cap(ds)) flags |= L4RE_RM_RESERVED;
  int r = l4re_rm_attach_in(task->region_map(), &at, size, flags, ds, offset, 0);
  if (r < 0) throw L4::Runtime_error(r, desc);
  layout_.push_back(Ta_region{addr, size, flags, ds, offset});
}

long Am::reserve_in_task(uint32_t *addr, uint32_t size, uint32_t flags, unsigned align) {
  l4_addr_t a = *addr;
  long r = l4re_rm_reserve_area_in(task->region_map(), &a, size, flags, (unsigned char)align);
  // On failure neither *addr nor layout_ changes, and the caller gets the negative code.
  if (r >= 0) {
    *addr = uint32_t(a);
    layout_.push_back(Ta_region{uint32_t(a), size, L4RE_RM_RESERVED, L4_INVALID_CAP, 0});
  }
  return r;
}

void Am::copy_into(l4_cap_idx_t dst, uint32_t dst_offs, l4_cap_idx_t src, uint32_t src_offs, uint32_t size) {
  if (!size) return;
  Local_rw to(dst, size, dst_offs);
  uint8_t const *from = attach_locally(src, size, src_offs);
  // The source mapping is a bare pointer, so it must be detached by hand before the throw; the
  // destructor of to handles the destination.
  if (!to.get()) {
    detach_locally(from);
    throw L4::Runtime_error(-L4_ENOMEM, "Ned program launch: copy failed");
  }
  memcpy(to.get(), from, size);
  detach_locally(from);
}

uint8_t const *Am::attach_locally(l4_cap_idx_t ds, uint32_t size, uint32_t offset) {
  uint32_t in_page = offset & (kPageSize - 1);
  void *p = nullptr;
  int r = l4re_rm_attach(&p, (unsigned long)page_up(uint64_t(size) + in_page),
                         L4RE_RM_SEARCH_ADDR | L4RE_RM_READ_ONLY, ds, page_down(offset), 12);
  if (r < 0) throw L4::Runtime_error(r, "attach temporary VMA");
  return static_cast<uint8_t const *>(p) + in_page;
}

void Am::detach_locally(void const *addr) {
  // The pointer from attach_locally may point into the middle of a page, so it is rounded down to
  // the address that was attached.
  uintptr_t page = uintptr_t(addr) & ~uintptr_t(kPageSize - 1);
  if (l4re_rm_detach(reinterpret_cast<void *>(page)) < 0)
    throw L4::Runtime_error(-L4_ENOENT, "detach temporary VMA");
}

void Am::prepare_program() {
  push_program_name();
  push_environment();
  dbg.printf("loading '%s'\n", prog_name);
}

void Am::task_capabilities(l4_cap_idx_t *factory, l4_cap_idx_t *task_cap, l4_cap_idx_t *thread) {
  info_.rm = task->region_map();
  info_.parent = task->parent_gate();
  dbg.printf("parent cap is %lx\n", (unsigned long)info_.parent);
  *factory = info_.factory;
  *task_cap = task->task_cap();
  *thread = task->thread_cap();
}

l4_cap_idx_t Am::kip_dataspace() const {
  l4re_aux_t const *aux = l4re_aux();
  return aux ? l4_cap_idx_t(aux->kip_ds) : L4RE_KIP_CAP;
}

l4_cap_idx_t Am::allocate_segment(uint32_t size) {
  l4_cap_idx_t c = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(c)) throw L4::Out_of_memory("allocate capability");
  long r = l4re_ma_alloc(size, c, 0);
  if (r < 0) {
    l4re_util_cap_free(c);
    throw L4::Runtime_error(r, "allocate writable program segment");
  }
  // Recorded only once the allocation has succeeded, because the failure path above has already
  // returned the slot.
  owned_.push_back(c);
  return c;
}

l4_cap_idx_t Am::allocate_stack() {
  l4_cap_idx_t c = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(c)) throw L4::Out_of_memory("allocate stack capability");
  long r = l4re_ma_alloc(stack_size, c, 0);
  if (r < 0) {
    l4re_util_cap_free(c);
    throw L4::Runtime_error(r, "allocate stack");
  }
  // Recorded before the attach, so that a failed attach leaves the dataspace to the destructor.
  owned_.push_back(c);
  void *p = nullptr;
  r = l4re_rm_attach(&p, (unsigned long)page_up(stack_size), L4RE_RM_SEARCH_ADDR, c, 0, 12);
  if (r < 0) throw L4::Runtime_error(r, "allocate stack");
  stack_local_ = p;
  // Ties the local view to the TA-side top address, so data is written here while addresses are
  // given as the TA will see them.
  stack_.set_dataspace(c, static_cast<uint8_t *>(p), stack_top, stack_size);
  return c;
}

namespace {
class Model_cap_stack : public Cap_stack {
 public:
  explicit Model_cap_stack(Stack &s) : s_(s) {}
  void push(void const *data, size_t size) override { s_.push_bytes(data, size); }

 private:
  Stack &s_;
};
}  // namespace

uint32_t Am::push_caps(uint32_t first_index) {
  Model_cap_stack s(stack_);
  // Uses the same task choice as map_caps, so the task's capability settings must not change
  // between the two calls.
  return ZtaLoader::push_caps(task->cap_choice(), s, first_index);
}

void Am::map_caps(Ta_process &target, uint32_t first_index) {
  ZtaLoader::map_caps(task->cap_choice(), task->cap_sources(), target, first_index);
}

void Am::push_program_name() {
  // One byte longer than prog_name and zeroed, so a name that fills all 120 bytes still ends in a
  // zero.
  char buf[kProgNameLen + 1] = {};
  memcpy(buf, prog_name, kProgNameLen);
  void *at = stack_.push_bytes(buf, sizeof(buf));
  // The program name is the only argument, hence first and last are the same string.
  argv_first = argv_last = stack_.target_addr(at);
}

void Am::push_environment() {}

}  // namespace ZtaLoader
