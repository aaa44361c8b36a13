#include "elf_image.h"

#include <algorithm>
#include <cstring>

#include "elf_image_types.h"

namespace elfimage {
namespace {

// True when [begin, begin + size) lies inside [start, start + length).
bool Inside(uint64_t begin, uint64_t size, uint64_t start, uint64_t length) {
  if (begin < start) return false;
  const uint64_t rel = begin - start;
  if (size == 0) return rel < length;
  return rel <= length && size <= length - rel;
}

// True when [offset, offset + size) lies inside an input of total bytes.
bool InInput(uint64_t offset, uint64_t size, std::size_t total) {
  return offset <= total && size <= total - offset;
}

}  // namespace

void section::set_data(const char* data, std::size_t size) {
  auto fresh = std::make_shared<const std::vector<char>>(data, data + size);
  bytes_ = fresh->data();
  length_ = size;
  store_ = std::move(fresh);
  size_ = size;
}

void segment::add_section_index(Elf64_Half index, Elf64_Xword addr_align) {
  sections_.push_back(index);
  if (addr_align > align_) align_ = addr_align;
}

elfio::elfio() = default;

void elfio::create(unsigned char file_class, unsigned char encoding) {
  std::memset(ident_, 0, sizeof(ident_));
  std::memcpy(ident_, ELFMAG, SELFMAG);
  ident_[EI_CLASS] = file_class;
  ident_[EI_DATA] = encoding;
  ident_[EI_VERSION] = EV_CURRENT;
  ident_[EI_OSABI] = ELFOSABI_NONE;
  type_ = ET_NONE;
  machine_ = EM_NONE;
  version_ = EV_CURRENT;
  entry_ = 0;
  flags_ = 0;
  sections_.clear();
  segments_.clear();
  shstrndx_ = SHN_UNDEF;
  sections_.push_back(std::make_unique<section>());  // the null section
  section* names = sections.add(".shstrtab");
  names->set_type(SHT_STRTAB);
  names->set_addr_align(1);
}

section* elfio::Sections::operator[](std::size_t index) const {
  return index < parent_->sections_.size() ? parent_->sections_[index].get() : nullptr;
}

section* elfio::Sections::operator[](absl::string_view name) const {
  for (const auto& s : parent_->sections_) {
    if (s->name_ == name) return s.get();
  }
  return nullptr;
}

section* elfio::Sections::add(const std::string& name) {
  auto sec = std::make_unique<section>();
  sec->index_ = static_cast<Elf64_Half>(parent_->sections_.size());
  section* raw = sec.get();
  parent_->sections_.push_back(std::move(sec));
  parent_->name_section(*raw, name);
  return raw;
}

segment* elfio::Segments::operator[](std::size_t index) const {
  return index < parent_->segments_.size() ? parent_->segments_[index].get() : nullptr;
}

segment* elfio::Segments::add() {
  auto seg = std::make_unique<segment>();
  seg->index_ = static_cast<Elf64_Half>(parent_->segments_.size());
  parent_->segments_.push_back(std::move(seg));
  return parent_->segments_.back().get();
}

// Names live in the section-name string table; a new name is appended to
// it. An image loaded without such a table gets one first.
void elfio::name_section(section& sec, const std::string& name) {
  section* table = shstrndx_ != SHN_UNDEF ? sections[shstrndx_] : nullptr;
  if (table == nullptr) {
    if (name == ".shstrtab" && sec.index_ != 0) {
      table = &sec;  // the table names itself
    } else {
      // The sections of an image without a name table are nameless; point
      // them at the empty name so their old offsets mean nothing wrong.
      for (auto& s : sections_) s->name_offset_ = 0;
      table = sections.add(".shstrtab");
      table->set_type(SHT_STRTAB);
      table->set_addr_align(1);
    }
    shstrndx_ = table->index_;
    if (table->length_ == 0) table->set_data(std::string(1, '\0'));
  }
  std::string bytes(table->bytes_, table->length_);
  sec.name_offset_ = static_cast<Elf64_Word>(bytes.size());
  bytes.append(name);
  bytes.push_back('\0');
  table->set_data(bytes);
  sec.name_ = name;
}

// A section belongs to a segment when its addresses (allocated sections)
// or its file bytes (others) lie inside the segment's. Sections are kept
// in address order, which is the order the save lays them out in.
void elfio::assign_sections_to_segments() {
  for (auto& seg : segments_) {
    seg->sections_.clear();
    if (seg->type_ == PT_NULL) continue;
    for (const auto& sec : sections_) {
      if (sec->index_ == 0 || sec->type_ == SHT_NULL) continue;
      bool in;
      if (sec->flags_ & SHF_ALLOC) {
        // .tbss takes no room outside the TLS template.
        const bool tbss = (sec->flags_ & SHF_TLS) && sec->type_ == SHT_NOBITS && seg->type_ != PT_TLS;
        in = !tbss && Inside(sec->addr_, sec->size_, seg->vaddr_, seg->memory_size_);
      } else {
        in = sec->type_ != SHT_NOBITS && sec->size_ != 0 &&
             Inside(sec->offset_, sec->size_, seg->offset_, seg->file_size_);
      }
      if (in) seg->sections_.push_back(sec->index_);
    }
    std::stable_sort(seg->sections_.begin(), seg->sections_.end(), [this](Elf64_Half a, Elf64_Half b) {
      const section& x = *sections_[a];
      const section& y = *sections_[b];
      const bool ax = x.flags_ & SHF_ALLOC, ay = y.flags_ & SHF_ALLOC;
      if (ax != ay) return ax;
      return ax ? x.addr_ < y.addr_ : x.offset_ < y.offset_;
    });
  }
}

template <typename Types>
bool elfio::load_as(const char* data, std::size_t size) {
  using Ehdr = typename Types::Ehdr;
  using Shdr = typename Types::Shdr;
  using Phdr = typename Types::Phdr;
  const bool swap = data[EI_DATA] != kHostEncoding;

  if (size < sizeof(Ehdr)) return false;
  Ehdr eh;
  std::memcpy(&eh, data, sizeof(eh));
  if (swap) SwapEhdr(eh);

  // Extended numbering (more than 0xff00 sections) is not supported.
  if (eh.e_shnum == 0 && eh.e_shoff != 0) return false;
  if (eh.e_shstrndx == SHN_XINDEX || eh.e_phnum == PN_XNUM) return false;
  if (eh.e_shnum != 0 && (eh.e_shentsize < sizeof(Shdr) ||
                          !InInput(eh.e_shoff, uint64_t{eh.e_shnum} * eh.e_shentsize, size))) {
    return false;
  }
  if (eh.e_phnum != 0 && (eh.e_phentsize < sizeof(Phdr) ||
                          !InInput(eh.e_phoff, uint64_t{eh.e_phnum} * eh.e_phentsize, size))) {
    return false;
  }
  if (eh.e_shstrndx != SHN_UNDEF && eh.e_shstrndx >= eh.e_shnum) return false;

  // One copy of the input for all sections: however many headers name the
  // same bytes, memory and time stay proportional to the input.
  auto input = std::make_shared<const std::vector<char>>(data, data + size);
  std::vector<std::unique_ptr<section>> secs;
  secs.reserve(eh.e_shnum);
  for (Elf64_Half i = 0; i < eh.e_shnum; ++i) {
    Shdr sh;
    std::memcpy(&sh, data + eh.e_shoff + std::size_t{i} * eh.e_shentsize, sizeof(sh));
    if (swap) SwapShdr(sh);
    auto sec = std::make_unique<section>();
    sec->index_ = i;
    sec->name_offset_ = sh.sh_name;
    sec->type_ = sh.sh_type;
    sec->flags_ = sh.sh_flags;
    sec->addr_ = sh.sh_addr;
    sec->offset_ = sh.sh_offset;
    sec->size_ = sh.sh_size;
    sec->link_ = sh.sh_link;
    sec->info_ = sh.sh_info;
    sec->addr_align_ = sh.sh_addralign;
    sec->entry_size_ = sh.sh_entsize;
    sec->from_file_ = true;
    // Entry 0 is the null section; its fields may carry extended counts,
    // never contents.
    if (i != 0 && sh.sh_type != SHT_NULL && sh.sh_type != SHT_NOBITS && sh.sh_size != 0) {
      if (!InInput(sh.sh_offset, sh.sh_size, size)) return false;
      sec->store_ = input;
      sec->bytes_ = input->data() + sh.sh_offset;
      sec->length_ = static_cast<std::size_t>(sh.sh_size);
    }
    secs.push_back(std::move(sec));
  }

  if (eh.e_shstrndx != SHN_UNDEF) {
    const section& table = *secs[eh.e_shstrndx];
    for (auto& sec : secs) {
      if (sec->name_offset_ >= table.length_) return false;
      const char* start = table.bytes_ + sec->name_offset_;
      const void* end = std::memchr(start, '\0', table.length_ - sec->name_offset_);
      if (end == nullptr) return false;
      sec->name_.assign(start, static_cast<const char*>(end));
    }
  }

  std::vector<std::unique_ptr<segment>> segs;
  for (Elf64_Half i = 0; i < eh.e_phnum; ++i) {
    Phdr ph;
    std::memcpy(&ph, data + eh.e_phoff + std::size_t{i} * eh.e_phentsize, sizeof(ph));
    if (swap) SwapPhdr(ph);
    auto seg = std::make_unique<segment>();
    seg->index_ = i;
    seg->type_ = ph.p_type;
    seg->flags_ = ph.p_flags;
    seg->offset_ = ph.p_offset;
    seg->vaddr_ = ph.p_vaddr;
    seg->paddr_ = ph.p_paddr;
    seg->file_size_ = ph.p_filesz;
    seg->memory_size_ = ph.p_memsz;
    seg->align_ = ph.p_align;
    seg->from_file_ = true;
    // A segment without file bytes may name any offset.
    if (ph.p_type != PT_NULL && ph.p_filesz != 0 && !InInput(ph.p_offset, ph.p_filesz, size)) return false;
    segs.push_back(std::move(seg));
  }

  std::memcpy(ident_, eh.e_ident, EI_NIDENT);
  type_ = eh.e_type;
  machine_ = eh.e_machine;
  version_ = eh.e_version;
  entry_ = eh.e_entry;
  flags_ = eh.e_flags;
  shstrndx_ = eh.e_shstrndx;
  sections_ = std::move(secs);
  segments_ = std::move(segs);
  assign_sections_to_segments();
  return true;
}

bool elfio::load(const char* data, std::size_t size) {
  if (data == nullptr || size < EI_NIDENT || std::memcmp(data, ELFMAG, SELFMAG) != 0) return false;
  if (data[EI_VERSION] != EV_CURRENT) return false;
  if (data[EI_DATA] != ELFDATA2LSB && data[EI_DATA] != ELFDATA2MSB) return false;
  switch (data[EI_CLASS]) {
    case ELFCLASS32:
      return load_as<Elf32Types>(data, size);
    case ELFCLASS64:
      return load_as<Elf64Types>(data, size);
    default:
      return false;
  }
}

}  // namespace elfimage
