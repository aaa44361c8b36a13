#include "elf_image.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "elf_image_types.h"
#include "window_queries.h"

namespace elfimage {
namespace {

// True when [begin, begin + size) lies inside [start, start + length); an
// empty range must start before the end.
bool Inside(uint64_t begin, uint64_t size, uint64_t start, uint64_t length) {
  return Contains({start, Reach::Of(start, length), 0}, {begin, Reach::Of(begin, std::max<uint64_t>(size, 1)), 0});
}

std::shared_ptr<const char> Share(std::shared_ptr<std::vector<char>> buffer) {
  const char* start = buffer->data();
  return std::shared_ptr<const char>(std::move(buffer), start);
}

// True when the identification bytes are those of an ELF image this
// module reads (the class is checked by the caller).
bool Identified(const char* data, std::size_t size) {
  return data != nullptr && size >= EI_NIDENT && std::memcmp(data, ELFMAG, SELFMAG) == 0 &&
         data[EI_VERSION] == EV_CURRENT && (data[EI_DATA] == ELFDATA2LSB || data[EI_DATA] == ELFDATA2MSB);
}

// True when [offset, offset + size) lies inside an input of total bytes.
bool InInput(uint64_t offset, uint64_t size, std::size_t total) {
  return offset <= total && size <= total - offset;
}

}  // namespace

void section::set_data(const char* data, std::size_t size) {
  store_ = Share(std::make_shared<std::vector<char>>(data, data + size));
  bytes_ = store_.get();
  length_ = size;
  size_ = size;
  own_bytes_ = true;
}

void segment::add_section_index(Elf64_Half index, Elf64_Xword addr_align) {
  added_.push_back(index);
  if (addr_align > align_) align_ = addr_align;
}

bool segment::holds(const section& s) const {
  return holds_by_load(s) || std::find(added_.begin(), added_.end(), s.index_) != added_.end();
}

bool segment::holds_by_load(const section& s) const {
  if (!windowed_ || !Takes(s.load_axis_, window_tls_)) return false;
  if (s.load_axis_ == section::Axis::kFile) return Inside(s.load_start_, s.load_size_, window_offset_, window_filesz_);
  return Inside(s.load_start_, s.load_size_, window_vaddr_, window_memsz_);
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
  loaded_size_ = loaded_sections_ = loaded_segments_ = 0;
  loaded_phdrs_ = {0, 0};
  input_.reset();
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
  sec.name_store_ = Share(std::make_shared<std::vector<char>>(name.begin(), name.end()));
  sec.name_ = absl::string_view(sec.name_store_.get(), name.size());
}

template <typename Types>
bool elfio::load_as(const std::shared_ptr<const char>& input, std::size_t size) {
  using Ehdr = typename Types::Ehdr;
  using Shdr = typename Types::Shdr;
  using Phdr = typename Types::Phdr;
  const char* data = input.get();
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
      sec->bytes_ = data + sh.sh_offset;
      sec->length_ = static_cast<std::size_t>(sh.sh_size);
    }
    if (i != 0 && sh.sh_type != SHT_NULL) {
      if (sh.sh_flags & SHF_ALLOC) {
        sec->load_axis_ = section::AllocatedAxis(sh.sh_flags, sh.sh_type);
        sec->load_start_ = sh.sh_addr;
      } else if (sh.sh_type != SHT_NOBITS && sh.sh_size != 0) {
        sec->load_axis_ = section::Axis::kFile;
        sec->load_start_ = sh.sh_offset;
      }
      sec->load_size_ = sh.sh_size;
      sec->load_type_ = sh.sh_type;
      sec->load_offset_ = sh.sh_offset;
    }
    secs.push_back(std::move(sec));
  }

  if (eh.e_shstrndx != SHN_UNDEF) {
    // Names are views, not copies: 2,000 headers naming one long run of a
    // 1 MiB table would otherwise take 2 GB. The table is searched for
    // their ends once, in the order of their starts, so that many names
    // ending at the same NUL cost one scan of the table, not one each.
    const section& table = *secs[eh.e_shstrndx];
    std::vector<std::pair<Elf64_Word, Elf64_Half>> starts;
    starts.reserve(secs.size());
    for (const auto& sec : secs) {
      if (sec->name_offset_ >= table.length_) return false;
      starts.emplace_back(sec->name_offset_, sec->index_);
    }
    std::sort(starts.begin(), starts.end());
    const char* end = nullptr;  // the NUL after the last start, once found
    for (const auto& [offset, index] : starts) {
      const char* start = table.bytes_ + offset;
      if (end == nullptr || start > end) {
        end = static_cast<const char*>(std::memchr(start, '\0', table.length_ - offset));
        if (end == nullptr) return false;
      }
      section& sec = *secs[index];
      sec.name_store_ = table.store_;
      sec.name_ = absl::string_view(start, static_cast<std::size_t>(end - start));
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
    seg->windowed_ = ph.p_type != PT_NULL;
    seg->window_tls_ = ph.p_type == PT_TLS;
    seg->window_vaddr_ = ph.p_vaddr;
    seg->window_memsz_ = ph.p_memsz;
    seg->window_offset_ = ph.p_offset;
    seg->window_filesz_ = ph.p_filesz;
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
  input_ = input;
  loaded_size_ = size;
  loaded_sections_ = sections_.size();
  loaded_segments_ = segments_.size();
  loaded_phdrs_ = {eh.e_phoff, eh.e_phoff + uint64_t{eh.e_phnum} * eh.e_phentsize};
  return true;
}

bool elfio::load(const char* data, std::size_t size) {
  if (!Identified(data, size)) return false;
  return load(Share(std::make_shared<std::vector<char>>(data, data + size)), size);
}

bool elfio::load(std::shared_ptr<const char> input, std::size_t size) {
  const char* data = input.get();
  if (!Identified(data, size)) return false;
  switch (data[EI_CLASS]) {
    case ELFCLASS32:
      return load_as<Elf32Types>(input, size);
    case ELFCLASS64:
      return load_as<Elf64Types>(input, size);
    default:
      return false;
  }
}

}  // namespace elfimage
