// Saving an image: where every part of the file goes, and writing it.
#include <algorithm>
#include <cstring>
#include <limits>

#include "elf_image.h"
#include "elf_image_types.h"

namespace elfimage {

struct elfio::Layout {
  uint64_t phoff = 0;
  uint64_t shoff = 0;
  uint64_t total = 0;
  std::vector<uint64_t> section_offset;
  struct Seg {
    uint64_t offset = 0, file_size = 0, memory_size = 0;
  };
  std::vector<Seg> segment;
};

namespace {

// File offsets are aligned to at most 64 KiB, the largest page size in use:
// a larger sh_addralign or p_align (legal, but never needed to map a file)
// would let a tiny image demand gigabytes of padding.
constexpr uint64_t kMaxFileAlign = 0x10000;
// Beyond this no image is written: ELF64 offsets are not meant to reach it
// and the sums below stay clear of overflow.
constexpr uint64_t kMaxOffset = uint64_t{1} << 48;

uint64_t AlignUp(uint64_t pos, uint64_t align) {
  align = std::min(align, kMaxFileAlign);
  if (align <= 1) return pos;
  return pos + (align - pos % align) % align;
}

// The first position at or after pos that is congruent to addr modulo
// align, so the loader can map the file page by page.
uint64_t Congruent(uint64_t pos, uint64_t addr, uint64_t align) {
  align = std::min(align, kMaxFileAlign);
  if (align <= 1) return pos;
  return pos + (addr % align + align - pos % align) % align;
}

}  // namespace

bool elfio::lay_out(std::size_t ehdr_size, std::size_t phdr_size, std::size_t shdr_size, Layout& out) const {
  const std::size_t nsec = sections_.size();
  const std::size_t nseg = segments_.size();
  out.section_offset.assign(nsec, 0);
  out.segment.assign(nseg, {});
  std::vector<bool> placed(nsec, false);
  if (nsec != 0) placed[0] = true;

  out.phoff = nseg != 0 ? ehdr_size : 0;
  const uint64_t headers_end = ehdr_size + uint64_t{nseg} * phdr_size;
  uint64_t pos = headers_end;

  // Loadable segments first: the others (notes, TLS, RELRO...) usually lie
  // inside one and only take the offsets found for it.
  std::vector<const segment*> order;
  for (const auto& s : segments_) order.push_back(s.get());
  std::stable_partition(order.begin(), order.end(), [](const segment* s) { return s->type_ == PT_LOAD; });

  for (const segment* seg : order) {
    Layout::Seg& ls = out.segment[seg->index_];
    ls = {seg->offset_, seg->file_size_, seg->memory_size_};
    if (seg->sections_.empty()) {
      if (seg->type_ == PT_PHDR) {
        ls.offset = out.phoff;
        ls.file_size = ls.memory_size = uint64_t{nseg} * phdr_size;
      } else if (seg->from_file_ && seg->offset_ == 0) {
        // A segment that maps the headers only.
        ls.file_size = std::min<uint64_t>(ls.file_size, headers_end);
      } else if (ls.file_size != 0) {
        return false;  // its bytes belong to no section and cannot be kept
      }
      continue;
    }

    // Where a section's bytes must lie relative to the segment's start.
    // Sections loaded with their segment keep their place in the file they
    // came from (addresses of a damaged image may point anywhere; the old
    // offsets keep the file as small as it was); sections joined to a
    // segment here go by address. Sections without file bytes (NOBITS or
    // empty) go wherever the file has got to: their offsets mean nothing.
    enum class Rel { kFree, kFixed, kBroken };
    auto rel = [seg](const section& s, uint64_t& out) {
      if (s.type_ == SHT_NOBITS || s.size_ == 0) return Rel::kFree;
      if (seg->from_file_ && s.from_file_) {
        if (s.offset_ < seg->offset_) return Rel::kBroken;
        out = s.offset_ - seg->offset_;
        return Rel::kFixed;
      }
      if (!(s.flags_ & SHF_ALLOC)) return Rel::kFree;
      if (s.addr_ < seg->vaddr_) return Rel::kBroken;
      out = s.addr_ - seg->vaddr_;
      return Rel::kFixed;
    };

    uint64_t start;
    const auto anchor = std::find_if(seg->sections_.begin(), seg->sections_.end(), [&](Elf64_Half i) {
      uint64_t r;
      return placed[i] && rel(*sections_[i], r) == Rel::kFixed;
    });
    if (anchor != seg->sections_.end()) {
      const section& s = *sections_[*anchor];
      uint64_t r = 0;
      rel(s, r);
      if (out.section_offset[s.index_] < r) return false;
      start = out.section_offset[s.index_] - r;
    } else if (seg->from_file_ && seg->offset_ == 0) {
      start = 0;  // the segment maps the headers too
    } else {
      start = Congruent(pos, seg->vaddr_, seg->align_);
    }

    uint64_t file_end = start, mem_end = 0;
    for (Elf64_Half idx : seg->sections_) {
      const section& s = *sections_[idx];
      const bool alloc = s.flags_ & SHF_ALLOC;
      if ((alloc && s.addr_ < seg->vaddr_) || s.size_ > kMaxOffset) return false;
      if (!placed[idx]) {
        uint64_t r = 0, at;
        switch (rel(s, r)) {
          case Rel::kBroken:
            return false;
          case Rel::kFixed:
            if (r > kMaxOffset - start) return false;
            at = start + r;
            if (at < pos) return false;  // would overlap what is placed
            break;
          case Rel::kFree:
          default:
            at = (s.type_ == SHT_NOBITS || s.size_ == 0) ? pos : AlignUp(pos, s.addr_align_);
            break;
        }
        out.section_offset[idx] = at;
        if (s.type_ != SHT_NOBITS) pos = at + s.size_;
        placed[idx] = true;
      }
      if (s.type_ != SHT_NOBITS) file_end = std::max(file_end, out.section_offset[idx] + s.size_);
      if (alloc) mem_end = std::max(mem_end, s.addr_ - seg->vaddr_ + s.size_);
    }
    ls.offset = start;
    ls.file_size = file_end - start;
    // A loaded segment may reserve memory beyond its sections; keep it.
    const uint64_t mem = std::max(mem_end, ls.file_size);
    ls.memory_size = seg->from_file_ ? std::max(seg->memory_size_, mem) : mem;
  }

  for (std::size_t i = 1; i < nsec; ++i) {
    if (placed[i]) continue;
    const section& s = *sections_[i];
    if (s.type_ == SHT_NOBITS || s.type_ == SHT_NULL) {
      out.section_offset[i] = pos;
      continue;
    }
    pos = AlignUp(pos, s.addr_align_);
    out.section_offset[i] = pos;
    if (s.size_ > kMaxOffset - pos) return false;
    pos += s.size_;
  }

  out.shoff = 0;
  if (nsec != 0) {
    pos = AlignUp(pos, ident_[EI_CLASS] == ELFCLASS64 ? 8 : 4);
    out.shoff = pos;
    pos += uint64_t{nsec} * shdr_size;
  }
  out.total = pos;
  return true;
}

namespace {

// Narrows a value to the field's width; false when it does not fit.
template <typename Field>
bool Put(Field& field, uint64_t v) {
  if (v > std::numeric_limits<Field>::max()) return false;
  field = static_cast<Field>(v);
  return true;
}

}  // namespace

template <typename Types>
bool elfio::save_as(std::vector<char>& bytes) {
  using Ehdr = typename Types::Ehdr;
  using Shdr = typename Types::Shdr;
  using Phdr = typename Types::Phdr;
  const bool swap = ident_[EI_DATA] != kHostEncoding;

  if (sections_.size() >= SHN_LORESERVE || segments_.size() >= PN_XNUM) return false;
  if (shstrndx_ >= SHN_LORESERVE) return false;
  Layout lay;
  if (!lay_out(sizeof(Ehdr), sizeof(Phdr), sizeof(Shdr), lay)) return false;
  if (lay.total > std::numeric_limits<std::size_t>::max()) return false;

  Ehdr eh{};
  std::memcpy(eh.e_ident, ident_, EI_NIDENT);
  bool ok = Put(eh.e_type, type_) && Put(eh.e_machine, machine_) && Put(eh.e_version, version_) &&
            Put(eh.e_entry, entry_) && Put(eh.e_phoff, lay.phoff) && Put(eh.e_shoff, lay.shoff) &&
            Put(eh.e_flags, flags_);
  eh.e_ehsize = sizeof(Ehdr);
  eh.e_phentsize = segments_.empty() ? 0 : sizeof(Phdr);
  eh.e_phnum = static_cast<decltype(eh.e_phnum)>(segments_.size());
  eh.e_shentsize = sizeof(Shdr);
  eh.e_shnum = static_cast<decltype(eh.e_shnum)>(sections_.size());
  eh.e_shstrndx = shstrndx_;

  std::vector<Phdr> phdrs(segments_.size());
  for (std::size_t i = 0; i < segments_.size() && ok; ++i) {
    const segment& s = *segments_[i];
    const Layout::Seg& l = lay.segment[i];
    Phdr& p = phdrs[i];
    p = Phdr{};
    ok = Put(p.p_type, s.type_) && Put(p.p_flags, s.flags_) && Put(p.p_offset, l.offset) &&
         Put(p.p_vaddr, s.vaddr_) && Put(p.p_paddr, s.paddr_) && Put(p.p_filesz, l.file_size) &&
         Put(p.p_memsz, l.memory_size) && Put(p.p_align, s.align_);
  }
  std::vector<Shdr> shdrs(sections_.size());
  for (std::size_t i = 0; i < sections_.size() && ok; ++i) {
    const section& s = *sections_[i];
    Shdr& h = shdrs[i];
    h = Shdr{};
    ok = Put(h.sh_name, s.name_offset_) && Put(h.sh_type, s.type_) && Put(h.sh_flags, s.flags_) &&
         Put(h.sh_addr, s.addr_) && Put(h.sh_offset, i == 0 ? 0 : lay.section_offset[i]) &&
         Put(h.sh_size, s.size_) && Put(h.sh_link, s.link_) && Put(h.sh_info, s.info_) &&
         Put(h.sh_addralign, s.addr_align_) && Put(h.sh_entsize, s.entry_size_);
    // Declared contents must be there to write (a size set without data
    // is only meaningful for sections that take no file bytes).
    if (i != 0 && s.type_ != SHT_NOBITS && s.type_ != SHT_NULL && s.length_ != s.size_) ok = false;
  }
  if (!ok) return false;

  bytes.assign(static_cast<std::size_t>(lay.total), 0);
  if (swap) SwapEhdr(eh);
  std::memcpy(bytes.data(), &eh, sizeof(eh));
  for (std::size_t i = 0; i < phdrs.size(); ++i) {
    if (swap) SwapPhdr(phdrs[i]);
    std::memcpy(bytes.data() + lay.phoff + i * sizeof(Phdr), &phdrs[i], sizeof(Phdr));
  }
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    const section& s = *sections_[i];
    if (i != 0 && s.type_ != SHT_NOBITS && s.type_ != SHT_NULL && s.length_ != 0) {
      std::memcpy(bytes.data() + lay.section_offset[i], s.bytes_, s.length_);
    }
    if (swap) SwapShdr(shdrs[i]);
    std::memcpy(bytes.data() + lay.shoff + i * sizeof(Shdr), &shdrs[i], sizeof(Shdr));
  }

  // The model now describes the file just written.
  for (std::size_t i = 1; i < sections_.size(); ++i) {
    sections_[i]->offset_ = lay.section_offset[i];
    sections_[i]->from_file_ = true;
  }
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    segment& s = *segments_[i];
    s.from_file_ = true;
    s.offset_ = lay.segment[i].offset;
    s.file_size_ = lay.segment[i].file_size;
    s.memory_size_ = lay.segment[i].memory_size;
  }
  return true;
}

bool elfio::save(std::vector<char>& out) {
  if (ident_[EI_DATA] != ELFDATA2LSB && ident_[EI_DATA] != ELFDATA2MSB) return false;
  switch (ident_[EI_CLASS]) {
    case ELFCLASS32:
      return save_as<Elf32Types>(out);
    case ELFCLASS64:
      return save_as<Elf64Types>(out);
    default:
      return false;
  }
}

}  // namespace elfimage
