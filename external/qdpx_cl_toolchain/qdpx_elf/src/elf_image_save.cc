// Saving an image: its headers and contents written where lay_out put them.
#include <algorithm>
#include <cstring>
#include <limits>

#include "elf_image.h"
#include "elf_image_layout.h"
#include "elf_image_types.h"

namespace elfimage {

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
bool elfio::save_as(const std::function<char*(std::size_t)>& buffer) {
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
  if (swap) SwapEhdr(eh);

  std::vector<Phdr> phdrs(segments_.size());
  for (std::size_t i = 0; i < segments_.size() && ok; ++i) {
    const segment& s = *segments_[i];
    const Layout::Seg& l = lay.segment[i];
    Phdr& p = phdrs[i];
    p = Phdr{};
    ok = Put(p.p_type, s.type_) && Put(p.p_flags, s.flags_) && Put(p.p_offset, l.offset) &&
         Put(p.p_vaddr, s.vaddr_) && Put(p.p_paddr, s.paddr_) && Put(p.p_filesz, l.file_size) &&
         Put(p.p_memsz, l.memory_size) && Put(p.p_align, s.align_);
    if (swap) SwapPhdr(p);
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
    if (swap) SwapShdr(h);
  }
  if (!ok) return false;

  // Every part in file order, the gaps between them zero.
  std::vector<Layout::Piece> parts;
  parts.reserve(lay.pieces.size() + 3);
  parts.push_back({0, reinterpret_cast<const char*>(&eh), sizeof(eh)});
  if (!phdrs.empty()) parts.push_back({lay.phoff, reinterpret_cast<const char*>(phdrs.data()), phdrs.size() * sizeof(Phdr)});
  parts.insert(parts.end(), lay.pieces.begin(), lay.pieces.end());
  if (!shdrs.empty()) parts.push_back({lay.shoff, reinterpret_cast<const char*>(shdrs.data()), shdrs.size() * sizeof(Shdr)});
  // A layout fault; never write over a part, nor a kept byte twice.
  const auto in_order = [&lay](const std::vector<Layout::Piece>& list) {
    uint64_t at = 0;
    for (const Layout::Piece& p : list) {
      if (p.offset < at || p.offset > lay.total || p.length > lay.total - p.offset) return false;
      at = p.offset + p.length;
    }
    return true;
  };
  if (!in_order(parts) || !in_order(lay.kept)) return false;
  char* const bytes = buffer(static_cast<std::size_t>(lay.total));
  if (bytes == nullptr) return false;
  // The kept bytes of loaded segments, zeros between them, and every part
  // over them (lay_out checked what a part may change).
  uint64_t at = 0;
  for (const Layout::Piece& k : lay.kept) {
    std::memset(bytes + at, 0, static_cast<std::size_t>(k.offset - at));
    std::memcpy(bytes + k.offset, k.bytes, k.length);
    at = k.offset + k.length;
  }
  std::memset(bytes + at, 0, static_cast<std::size_t>(lay.total - at));
  for (const Layout::Piece& p : parts) std::memcpy(bytes + p.offset, p.bytes, p.length);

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

bool elfio::save(const std::function<char*(std::size_t)>& buffer) {
  if (ident_[EI_DATA] != ELFDATA2LSB && ident_[EI_DATA] != ELFDATA2MSB) return false;
  switch (ident_[EI_CLASS]) {
    case ELFCLASS32:
      return save_as<Elf32Types>(buffer);
    case ELFCLASS64:
      return save_as<Elf64Types>(buffer);
    default:
      return false;
  }
}

bool elfio::save(std::vector<char>& out) {
  return save([&out](std::size_t size) {
    out.resize(size);
    return out.data();
  });
}

}  // namespace elfimage
