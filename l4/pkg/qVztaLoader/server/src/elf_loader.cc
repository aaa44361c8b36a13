/*
 * Builds a task from an ELF image in steps that feed each other through the application model.
 * load_and_start first reads stack and KIP placement from the image, then maps the segments,
 * writes the start records on the new stack and starts the process. A program that names an
 * interpreter makes the segment step load that second image through load_relocatable, which comes
 * back into the same segment step. Entry point, program header address and interpreter base
 * collect in prog_info and must be complete before push_start_records copies them to the stack.
 * Errors leave as L4::Runtime_error.
 */
#include "elf_loader.h"

#include <l4/cxx/exceptions>
#include <l4/re/c/dataspace.h>
#include <l4/re/c/rm.h>
#include <l4/re/env.h>
#include <string.h>

#include <memory>

#include "elf_image.h"

namespace Ldr {
namespace {

using ZtaLoader::Elf_header;
using ZtaLoader::Elf_phdr;
using ZtaLoader::kPageSize;

enum : uint32_t {
  kRegionRw = 0x100,          // writable program segments, passed on as they are
  kInvalidCap32 = 0xFFFFF800,  // the invalid capability as the TA sees it
  kKipCapIndex = 0xB000,
};

uint32_t page_down(uint32_t a) { return a & ~(kPageSize - 1); }
// Works in 64 bits because rounding up can reach 4 GiB: 0xFFFFF001 becomes 0x100000000, which the
// callers compare against the limit instead of seeing 0.
uint64_t page_up(uint64_t a) { return (a + kPageSize - 1) & ~uint64_t(kPageSize - 1); }

[[noreturn]] void malformed() { throw L4::Runtime_error(-L4_EINVAL, "malformed elf file"); }

// The first page of an image, mapped for one reading step.
template <typename App_model>
class Header_page {
 public:
  // Maps the smaller of the image size and one page, so a short image is not mapped past its end.
  // An empty or unreadable dataspace is refused before anything is attached, and the destructor
  // does not run for a constructor that throws.
  Header_page(App_model &am, l4_cap_idx_t bin) : am_(am) {
    long size = l4re_ds_size(bin);
    if (size <= 0) ZtaLoader::throw_not_elf();
    size_ = uint64_t(size);
    len_ = size_ < kPageSize ? size_t(size_) : size_t(kPageSize);
    page_ = am.attach_locally(bin, uint32_t(len_), 0);
  }
  ~Header_page() {
    // An exception leaving a destructor would end the program, also while another error is on its
    // way out, so a failed detach is dropped.
    try {
      am_.detach_locally(page_);
    } catch (L4::Runtime_error const &) {
    }
  }
  uint8_t const *get() const { return page_; }
  size_t len() const { return len_; }
  uint64_t image_size() const { return size_; }

 private:
  App_model &am_;
  uint8_t const *page_;
  size_t len_;
  uint64_t size_;
};

// One segment's file range, mapped for one reading step.
template <typename App_model>
class Segment_view {
 public:
  Segment_view(App_model &am, l4_cap_idx_t bin, Elf_phdr const &ph, uint64_t image_size) : am_(am) {
    // Checked before the mapping, so that no view is made of a range outside the image.
    ZtaLoader::check_file_range(ph, image_size);
    p_ = am.attach_locally(bin, ph.filesz, ph.offset);
    n_ = ph.filesz;
  }
  ~Segment_view() {
    try {
      am_.detach_locally(p_);
    } catch (L4::Runtime_error const &) {
    }
  }
  uint8_t const *get() const { return p_; }
  size_t size() const { return n_; }

 private:
  App_model &am_;
  uint8_t const *p_;
  size_t n_;
};

// The value word of an auxiliary record that must have one.
uint32_t aux_value(ZtaLoader::Aux_record const &r, unsigned index) {
  // The value words follow the 8-byte head: index 0 needs a record of at least 12 bytes, index 1
  // one of at least 16.
  if (r.size < 8 + 4 * (index + 1)) ZtaLoader::throw_not_elf();
  return ZtaLoader::load_u32(r.bytes + 8 + 4 * index);
}

// Null for an unlisted type, which print_phdrs then shows as a number.
char const *phdr_type_name(uint32_t t) {
  switch (t) {
    case 0: return "NULL";
    case 1: return "LOAD";
    case 2: return "DYNAMIC";
    case 3: return "INTERP";
    case 4: return "NOTE";
    case 6: return "PHDR";
    case 7: return "TLS";
    case 0x6474e550: return "GNU_EH_FRAME";
    case 0x6474e551: return "GNU_STACK";
    case 0x6474e552: return "GNU_RELRO";
    case 0x60000014: return "L4_AUX";
    default: return nullptr;
  }
}

template <typename Dbg>
void print_phdrs(Dbg const &dbg, uint8_t const *page, Elf_header const &h) {
  if (!dbg.enabled()) return;
  dbg.printf("  PHDRs: type  offset\tpaddr\tvaddr\tfilesz\tmemsz\trights\n");
  for (unsigned i = 0; i < h.phnum; ++i) {
    Elf_phdr ph = ZtaLoader::program_header(page, h, i);
    if (char const *n = phdr_type_name(ph.type))
      dbg.printf("   [%-12s]", n);
    else
      dbg.printf("   [%12lx]", (unsigned long)ph.type);
    dbg.printf(" 0x%lx\t0x%lx\t0x%lx\t0x%lx\t0x%lx\t%c%c%c\n", (unsigned long)ph.offset,
               (unsigned long)ph.paddr, (unsigned long)ph.vaddr, (unsigned long)ph.filesz,
               (unsigned long)ph.memsz, (ph.flags & ZtaLoader::kPfR) ? 'r' : '-',
               (ph.flags & ZtaLoader::kPfW) ? 'w' : '-', (ph.flags & ZtaLoader::kPfX) ? 'x' : '-');
  }
}

// Reads the header or prints and refuses in the loading steps.
template <typename Dbg>
Elf_header loading_header(Dbg const &dbg, uint8_t const *page, size_t len) {
  // Adds a line to the debug output and passes the same exception on. read_image_info calls
  // check_elf_header directly and so fails without this line.
  try {
    return ZtaLoader::check_elf_header(page, len);
  } catch (L4::Runtime_error const &) {
    dbg.printf("file is not an ELF binary\n");
    throw;
  }
}

}  // namespace

template <typename App_model, typename Dbg>
void Elf_loader<App_model, Dbg>::read_image_info(App_model &am, l4_cap_idx_t bin, Dbg const &dbg) {
  Header_page<App_model> page(am, bin);
  Elf_header h = ZtaLoader::check_elf_header(page.get(), page.len());
  // These values stand when the image has no auxiliary record for them: a 32 KiB stack from
  // 0x80000000 to 0x80008000, and the KIP address already in prog_info. If a record type occurs
  // more than once, the last one read wins.
  uint32_t stack_size = 0x8000, stack_addr = 0x80000000, kip = am.prog_info().kip;
  for (unsigned i = 0; i < h.phnum; ++i) {
    Elf_phdr ph = ZtaLoader::program_header(page.get(), h, i);
    if (ph.type != ZtaLoader::kPtAux || !ph.filesz) continue;
    Segment_view<App_model> seg(am, bin, ph, page.image_size());
    ZtaLoader::walk_aux_records(seg.get(), seg.size(), [&](ZtaLoader::Aux_record const &r) {
      if (r.type == ZtaLoader::kAuxStackSize) stack_size = aux_value(r, 0);
      if (r.type == ZtaLoader::kAuxStackAddr) stack_addr = aux_value(r, 0);
      if (r.type == ZtaLoader::kAuxKipAddr) kip = aux_value(r, 0);
    });
  }
  // The top of the stack must fit in 32 bits, so the sum is formed in 64. The model is changed
  // after this test, so a refused image leaves its stack and KIP values as they were.
  if (uint64_t(stack_addr) + stack_size > 0xFFFFFFFFull || stack_size == 0) malformed();
  am.stack_size = stack_size;
  am.stack_top = stack_addr + stack_size;
  am.prog_info().kip = kip;
  dbg.printf("  STACK: %lx (%zx)    KIP: %lx\n", (unsigned long)stack_addr, size_t(stack_size),
             (unsigned long)kip);
  print_phdrs(dbg, page.get(), h);
}

template <typename App_model, typename Dbg>
void Elf_loader<App_model, Dbg>::load_segments_and_interp(App_model &am, l4_cap_idx_t bin,
                                                           uint8_t const *page, uint32_t reloc,
                                                           uint32_t base_flags, bool interp,
                                                           Dbg const &dbg) {
  // The caller's Header_page keeps page mapped during this call and has already refused an empty
  // image. The header is decoded again here from the same bytes.
  long image_size = l4re_ds_size(bin);
  Elf_header h = ZtaLoader::check_elf_header(page, image_size < long(kPageSize) ? size_t(image_size) : kPageSize);
  for (unsigned i = 0; i < h.phnum; ++i) {
    Elf_phdr ph = ZtaLoader::program_header(page, h, i);
    if (ph.type != ZtaLoader::kPtLoad || !ph.memsz) continue;
    ZtaLoader::check_file_range(ph, uint64_t(image_size));
    // Mapping works in whole pages, so the segment is widened down to its page start. Offset
    // 0x1234, paddr 0x8234 and memsz 0x1000 give in_page 0x234, file_page 0x1000, target 0x8000
    // plus reloc, and size 0x1234 rounded up to 0x2000.
    uint32_t in_page = ph.offset & (kPageSize - 1);
    uint32_t file_page = page_down(ph.offset);
    // A file page can appear in the task only as a whole, so offset and address must agree in
    // their low 12 bits or the contents would be shifted.
    if (ph.filesz && in_page != (ph.paddr & (kPageSize - 1))) {
      dbg.printf("malformed ELF file, file offset and paddr mismatch\n");
      malformed();
    }
    uint64_t target = uint64_t(page_down(ph.paddr)) + reloc;
    uint64_t size = page_up(uint64_t(ph.memsz) + in_page);
    // More file bytes than memory would run past the range attached below. The end is compared in
    // 64 bits; a segment ending exactly at 4 GiB is accepted.
    if (ph.filesz > ph.memsz || target + size > 0x100000000ull) malformed();
    // A writable segment needs its own memory, or the task's writes would go to the image. So does
    // a read-only one with memsz above filesz, since its tail has no bytes in the image. Other
    // segments map the image's pages directly.
    if ((ph.flags & ZtaLoader::kPfW) || ph.memsz > ph.filesz) {
      l4_cap_idx_t ds = am.allocate_segment(uint32_t(size));
      am.attach_to_task(uint32_t(target), uint32_t(size), ds, 0, base_flags | kRegionRw,
                        "attaching rw ELF segment");
      // The copy starts at the page boundary, so its length includes the in_page bytes ahead of
      // the segment. Without them the last in_page bytes of the segment would be missing.
      am.copy_into(ds, 0, bin, file_page, ph.filesz + in_page);
    } else {
      am.attach_to_task(uint32_t(target), uint32_t(size), bin, file_page, base_flags | L4RE_RM_READ_ONLY,
                        "attaching ro ELF segment");
    }
  }

  // Ranges the program keeps free (not relocated).
  for (unsigned i = 0; i < h.phnum; ++i) {
    Elf_phdr ph = ZtaLoader::program_header(page, h, i);
    if (ph.type != ZtaLoader::kPtAux || !ph.filesz) continue;
    Segment_view<App_model> seg(am, bin, ph, uint64_t(image_size));
    ZtaLoader::walk_aux_records(seg.get(), seg.size(), [&](ZtaLoader::Aux_record const &r) {
      if (r.type != ZtaLoader::kAuxKeepFree) return;
      uint32_t start = aux_value(r, 0), last = aux_value(r, 1);
      // Both bounds belong to the range, so its length is last - start + 1: 0x10000 to 0x1FFFF
      // reserves 0x10000 bytes. The full 32-bit span is refused because its length would wrap to
      // 0.
      if (last < start || last - start == 0xFFFFFFFFu) ZtaLoader::throw_not_elf();
      long res = am.reserve_in_task(&start, last - start + 1, 0, 0);
      if (res < 0) throw L4::Runtime_error(res);
    });
  }

  // For a dynamic program the nested load further down writes the interpreter's entry over this
  // one, so the task begins in the interpreter. The program's own entry is kept in dyn_exec_entry.
  am.prog_info().entry = h.entry + reloc;

  bool dynamic = false;
  uint32_t phdrs = 0;
  bool have_phdrs = false;
  strcpy(interp_, "rom/libld-l4.so");
  for (unsigned i = 0; i < h.phnum; ++i) {
    Elf_phdr ph = ZtaLoader::program_header(page, h, i);
    if (ph.type == ZtaLoader::kPtInterp) {
      Segment_view<App_model> seg(am, bin, ph, uint64_t(image_size));
      // The name ends at the first zero byte, the end of the segment or 99 characters, whichever
      // comes first; the terminator is added here, so the file need not hold one.
      size_t n = 0;
      while (n < seg.size() && n < kInterpNameLen - 1 && seg.get()[n]) ++n;
      memcpy(interp_, seg.get(), n);
      interp_[n] = '\0';
      dynamic = true;
    } else if (ph.type == ZtaLoader::kPtPhdr) {
      phdrs = ph.paddr + reloc;
      have_phdrs = true;
    }
  }
  // The interpreter's load passes interp as true and must not replace the program's table with its
  // own, since the start records describe the program.
  if (have_phdrs && !interp) {
    am.prog_info().dyn_phdrs = phdrs;
    am.prog_info().dyn_num_phdrs = h.phnum;
  }
  if (dynamic) {
    dbg.printf("  dynamically linked executable, load interpreter '%s'\n", interp_);
    l4_cap_idx_t ids = am.open_image_file(interp_);
    // Goes in as the address to search from and comes back as the interpreter's displacement,
    // which is what dyn_interp_base receives. It equals the load address only when the
    // interpreter's lowest page is 0.
    uint32_t base = kInterpBase;
    // Taken from h and reloc rather than prog_info, whose entry the nested load overwrites.
    uint32_t exec_entry = h.entry + reloc;
    load_relocatable(am, ids, &base, true, dbg);
    am.prog_info().dyn_exec_entry = exec_entry;
    am.prog_info().dyn_interp_base = base;
    am.prog_info().has_interp = true;
  }
}

template <typename App_model, typename Dbg>
void Elf_loader<App_model, Dbg>::load_image(App_model &am, l4_cap_idx_t bin, Dbg const &dbg) {
  // Stays mapped until the function returns, because load_segments_and_interp reads the headers
  // through this pointer.
  Header_page<App_model> page(am, bin);
  loading_header(dbg, page.get(), page.len());
  load_segments_and_interp(am, bin, page.get(), 0, 0, false, dbg);
  dbg.printf(" done...\n");
}

template <typename App_model, typename Dbg>
void Elf_loader<App_model, Dbg>::load_relocatable(App_model &am, l4_cap_idx_t bin, uint32_t *base, bool interp,
                                                  Dbg const &dbg) {
  Header_page<App_model> page(am, bin);
  Elf_header h = loading_header(dbg, page.get(), page.len());
  uint32_t reloc = 0, flags = 0;
  if (base) {
    dbg.printf("  relocate PIC/PIE binary\n");
    // The start values make an image without loadable segments fail the test after the loop, as
    // high stays 0 and below low.
    uint32_t low = 0xFFFFFFFF;
    uint64_t high = 0;
    for (unsigned i = 0; i < h.phnum; ++i) {
      Elf_phdr ph = ZtaLoader::program_header(page.get(), h, i);
      if (ph.type != ZtaLoader::kPtLoad || !ph.memsz) continue;
      if (page_down(ph.paddr) < low) low = page_down(ph.paddr);
      uint64_t end = page_up(uint64_t(ph.paddr) + ph.memsz);
      if (end > high) high = end;
    }
    if (high <= low || high > 0x100000000ull) malformed();
    dbg.printf("   all PHDRs: [0x%lx-0x%lx]\n", (unsigned long)low, (unsigned long)high);
    uint32_t start = *base + low;
    // One area is reserved for the whole span before any segment is attached, so that all segments
    // keep their distances and move by one displacement. With low 0x8000 and high 0x15000, 0xD000
    // bytes are sought from 0x408000; if 0x600000 is found, reloc is 0x5F8000.
    long r = am.reserve_in_task(&start, uint32_t(high - low), L4RE_RM_SEARCH_ADDR, kInterpAlign);
    if (r < 0) throw L4::Runtime_error(r);
    dbg.printf("   relocate to %p\n", reinterpret_cast<void *>(uintptr_t(start)));
    reloc = start - low;
    // The segments go into the area just reserved; the region map refuses an attach there without
    // this flag.
    flags = L4RE_RM_IN_AREA;
    *base = reloc;
  }
  print_phdrs(dbg, page.get(), h);
  load_segments_and_interp(am, bin, page.get(), reloc, flags, interp, dbg);
  dbg.printf(" done...\n");
}

template <typename App_model, typename Dbg>
void Elf_loader<App_model, Dbg>::push_start_records(App_model &am) {
  auto &st = am.stack();
  auto const &info = am.prog_info();

  // The stack grows downwards, so whatever is pointed to is pushed first and its task address is
  // known when the pointer is written.
  uint32_t aux_rec[4] = {am.argv_first, kKipCapIndex, info.l4re_dbg, info.ldr_flags};
  uint32_t aux_addr = st.target_addr(st.push_bytes(aux_rec, sizeof(aux_rec)));

  // The end mark is pushed before the named capabilities, so that it lies behind them when the
  // table is read upwards from caps_addr.
  ZtaLoader::zta_named_cap end{kInvalidCap32, 0xFFFFFFFFu, {}};
  st.push(end);
  // Starts from the same slot constant as map_caps in start_task; the table on the stack and the
  // capabilities mapped into the task agree only while both do.
  uint32_t next = am.push_caps(ZtaLoader::kFirstNamedCap);
  uint32_t caps_addr = st.target_sp();

  // Address, size exponent and a fixed bit share one word, which needs the low bits of utcbs_start
  // to be zero. Start 0xB3000000 with log2size 15 gives 0xB30003D0.
  uint32_t utcb_fpage = info.utcbs_start | (uint32_t(info.utcbs_log2size) << 6) | 0x10;
  uint32_t env[12] = {10u << L4_CAP_SHIFT, 5u << L4_CAP_SHIFT, 7u << L4_CAP_SHIFT, 9u << L4_CAP_SHIFT,
                      3u << L4_CAP_SHIFT,  2u << L4_CAP_SHIFT, 12u << L4_CAP_SHIFT, 13u << L4_CAP_SHIFT,
                      next >> L4_CAP_SHIFT, utcb_fpage, info.utcbs_start + 0x200, caps_addr};
  uint32_t env_addr = st.target_addr(st.push_bytes(env, sizeof(env)));
  st.align(3);
  // Upper edge of the part that may still be moved. The records above it are referred to by
  // absolute address and must stay in place; the part below holds no pointers into itself.
  uint8_t *block_top = st.local_sp();

  auto pair = [&](uint32_t type, uint32_t value) {
    uint32_t p[2] = {type, value};
    st.push_bytes(p, sizeof(p));
  };
  // Pushed first and so read last: the zero pair ends the vector.
  pair(0, 0);
  pair(0xF1, env_addr);
  pair(0xF0, aux_addr);
  pair(6, kPageSize);
  pair(11, 0);
  pair(12, 0);
  pair(13, 0);
  pair(14, 0);
  // A zero address means the program has no PHDR entry; then both pairs are left out.
  if (info.dyn_phdrs) {
    pair(3, info.dyn_phdrs);
    pair(5, info.dyn_num_phdrs);
  }
  if (info.has_interp) {
    pair(9, info.dyn_exec_entry);
    pair(7, info.dyn_interp_base);
  }
  uint32_t zero = 0;
  st.push(zero);            // end of the environment pointers
  st.push(zero);            // end of the argument pointers
  // From here the task finds, going upwards, the argument count, argv[0], the two null pointers
  // and then the pairs. No environment strings are passed.
  st.push(am.argv_first);   // argv[0]
  uint32_t argc = 1;
  st.push(argc);

  // The final stack pointer is 8-byte aligned: the block moves down.
  uint32_t mis = st.target_sp() & 7u;
  if (mis) {
    uint8_t *old = st.local_sp();
    uint8_t *now = static_cast<uint8_t *>(st.push_bytes(nullptr, mis));
    // Old and new places overlap, hence memmove. With mis 4 the block moves 4 bytes down, and the
    // 4 bytes freed below block_top are cleared.
    memmove(now, old, size_t(block_top - old));
    memset(block_top - mis, 0, mis);
  }
}

template <typename App_model, typename Dbg>
void Elf_loader<App_model, Dbg>::load_and_start(App_model &am, l4_cap_idx_t bin, Dbg const &dbg) {
  // Must come first, as it sets the stack's size and top for the steps after it.
  read_image_info(am, bin, dbg);
  am.allocate_stack();
  am.prepare_program();
  am.stack().align(3);
  load_image(am, bin, dbg);
  auto &st = am.stack();
  // The region is given by its lower end: a top of 0x80008000 and a size of 0x8000 attach at
  // 0x80000000. The records pushed later still reach the task, since they are written through the
  // loader's local view of the same memory.
  am.attach_to_task(st.target_top() - st.size(), st.size(), st.dataspace(), 0, 0, "attaching stack segment");
  auto const &info = am.prog_info();
  // No dataspace lies behind this range. The size is a power of two: log2size 15 covers 0x8000
  // bytes.
  am.attach_to_task(info.utcbs_start, uint32_t(1) << info.utcbs_log2size, L4_INVALID_CAP, 0, 0,
                    "attaching utcb area");
  am.attach_to_task(info.kip, kPageSize, am.kip_dataspace(), 0, L4RE_RM_READ_ONLY, "attaching KIP segment");
  // Has to follow load_image, which fills in the interpreter and program header values, and
  // precede start_task, which takes the final stack pointer.
  push_start_records(am);
  start_task(am);
}

template <typename App_model, typename Dbg>
void Elf_loader<App_model, Dbg>::start_task(App_model &am) {
  l4_cap_idx_t factory, task, thread;
  am.task_capabilities(&factory, &task, &thread);
  auto const &info = am.prog_info();
  // The factory's task and thread protocols: here a task is a process.
  std::unique_ptr<ZtaLoader::Ta_process> proc = ZtaLoader::make_ta_process();

  using Caps = typename App_model::Caps;
  // The task itself and its main thread are the process's own; every other
  // standard object is mapped into its slot.
  struct {
    l4_cap_idx_t cap;
    unsigned slot;
  } const standard[] = {
      {factory, Caps::Factory},         {am.task->scheduler_cap(), Caps::Scheduler},
      {info.parent, Caps::Parent},      {am.task->log_cap(), Caps::Log},
      {info.rm, Caps::Rm},              {info.mem_alloc, Caps::Mem_alloc},
      {L4RE_DBG_EVENTS_CAP, Caps::Dbg_events}, {am.kip_dataspace(), Caps::Kip},
  };
  for (auto const &s : standard) {
    // Until adopt_process below, proc is owned here, so an exception from this loop destroys the
    // process object.
    long r = proc->map(s.cap, s.slot << L4_CAP_SHIFT, 0);
    // The loader may have no debug-events object to pass on.
    if (r < 0 && s.slot != Caps::Dbg_events) throw L4::Runtime_error(r);
  }
  am.map_caps(*proc, ZtaLoader::kFirstNamedCap);

  // Thread control and the run request at the default priority have no
  // counterpart for a process; the start carries entry and stack.
  auto &st = am.stack();
  // target_sp is the stack pointer as the task sees it, local_sp the same place in the loader's
  // mapping.
  ZtaLoader::Ta_start s{am.program,    am.prog_name,   info.entry,    st.target_sp(),
                        st.target_top(), st.size(),      st.local_sp(), &am.layout()};
  int r = proc->start(s);
  // Ownership passes before the result is looked at, so a process that failed to start also
  // belongs to the task object when the exception leaves.
  am.task->adopt_process(std::move(proc));
  if (r < 0) throw L4::Runtime_error(r);
}

// The member bodies are visible in this source alone, so the one combination in use is
// instantiated here; another App_model or Dbg needs its own line.
template class Elf_loader<ZtaLoader::Am, ZtaLoader::Dbg>;

}  // namespace Ldr
