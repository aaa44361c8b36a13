// A small ELF image model: header, sections and segments of an ELF32 or
// ELF64 file in either byte order, loaded from memory and saved back.
//
// The names follow the widely used C++ ELF reader/writer this library was
// designed around (elfio, section, segment, sections[...], segments.add()),
// so that library can take its place where it is available. One difference
// is deliberate: load() refuses an image whose header tables, section names
// or section contents lie outside the input, instead of reading past it.
//
// A loaded image keeps one copy of its input (or takes the caller's), which
// the sections' contents point into (sections may overlap, so the memory
// stays that of the input); set_data gives a section a buffer of its own.
// Pointers to the contents stay valid until that section's contents are
// replaced; saving never moves them. Sections that share bytes in memory
// share them in the saved file too.
#ifndef QDPX_ELF_SRC_ELF_IMAGE_H_
#define QDPX_ELF_SRC_ELF_IMAGE_H_

#include <elf.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/string_view.h"

namespace elfimage {

class elfio;

class section {
 public:
  Elf64_Half get_index() const { return index_; }
  // A view of the name; valid while this section is.
  absl::string_view get_name() const { return name_; }
  Elf64_Word get_type() const { return type_; }
  void set_type(Elf64_Word v) { type_ = v; }
  Elf64_Xword get_flags() const { return flags_; }
  void set_flags(Elf64_Xword v) { flags_ = v; }
  Elf64_Addr get_address() const { return addr_; }
  void set_address(Elf64_Addr v) { addr_ = v; }
  Elf64_Xword get_addr_align() const { return addr_align_; }
  void set_addr_align(Elf64_Xword v) { addr_align_ = v; }
  Elf64_Xword get_entry_size() const { return entry_size_; }
  void set_entry_size(Elf64_Xword v) { entry_size_ = v; }
  Elf64_Word get_link() const { return link_; }
  void set_link(Elf64_Word v) { link_ = v; }
  Elf64_Word get_info() const { return info_; }
  void set_info(Elf64_Word v) { info_ = v; }
  // Where the contents were in the file last loaded or saved.
  Elf64_Off get_offset() const { return offset_; }
  // The declared size (sh_size); for SHT_NOBITS it occupies no file bytes.
  Elf64_Xword get_size() const { return size_; }
  void set_size(Elf64_Xword v) { size_ = v; }
  // The contents; null when the section has none.
  const char* get_data() const { return length_ == 0 ? nullptr : bytes_; }
  // Replaces the contents and sets the size to match.
  void set_data(const char* data, std::size_t size);
  void set_data(const std::string& data) { set_data(data.data(), data.size()); }

 private:
  friend class elfio;
  friend class segment;

  // Where a loaded section lay, which decides the loaded segments that
  // hold it (segment::Takes): an allocated section by its addresses, a
  // thread-local one kept apart (a PT_TLS segment is the thread-local
  // template and holds nothing else; .tbss takes room only there), another
  // with file bytes by those bytes.
  enum class Axis : uint8_t { kAddress, kTlsData, kTlsBss, kFile, kNone };
  static constexpr int kAxes = 4;  // those a segment can hold by
  // The axis of an allocated section of these flags and type.
  static Axis AllocatedAxis(Elf64_Xword flags, Elf64_Word type) {
    if (!(flags & SHF_TLS)) return Axis::kAddress;
    return type == SHT_NOBITS ? Axis::kTlsBss : Axis::kTlsData;
  }

  Elf64_Half index_ = 0;
  // The name: a view into the loaded name table (kept by name_store_, so
  // that any number of sections naming the same bytes cost only the
  // table) or into a copy of a name given later.
  std::shared_ptr<const char> name_store_;
  absl::string_view name_;
  Elf64_Word name_offset_ = 0;
  Elf64_Word type_ = SHT_NULL;
  Elf64_Xword flags_ = 0;
  Elf64_Addr addr_ = 0;
  Elf64_Off offset_ = 0;
  Elf64_Xword size_ = 0;
  Elf64_Word link_ = 0;
  Elf64_Word info_ = 0;
  Elf64_Xword addr_align_ = 0;
  Elf64_Xword entry_size_ = 0;
  bool from_file_ = false;  // offset_ came from a loaded image
  // The contents: length_ bytes at bytes_, inside the buffer that store_
  // points to the start of (the loaded input, shared with the image's other
  // sections, or a buffer of this section's).
  std::shared_ptr<const char> store_;
  const char* bytes_ = nullptr;
  std::size_t length_ = 0;
  bool own_bytes_ = false;  // contents given by set_data, not loaded
  // Fixed at load, so that a segment keeps its sections when they change.
  Axis load_axis_ = Axis::kNone;
  Elf64_Addr load_start_ = 0;  // address or file offset
  Elf64_Xword load_size_ = 0;
  Elf64_Word load_type_ = SHT_NULL;
  Elf64_Off load_offset_ = 0;  // in the input
};

class segment {
 public:
  Elf64_Half get_index() const { return index_; }
  Elf64_Word get_type() const { return type_; }
  void set_type(Elf64_Word v) { type_ = v; }
  Elf64_Word get_flags() const { return flags_; }
  void set_flags(Elf64_Word v) { flags_ = v; }
  Elf64_Xword get_align() const { return align_; }
  void set_align(Elf64_Xword v) { align_ = v; }
  Elf64_Addr get_virtual_address() const { return vaddr_; }
  void set_virtual_address(Elf64_Addr v) { vaddr_ = v; }
  Elf64_Addr get_physical_address() const { return paddr_; }
  void set_physical_address(Elf64_Addr v) { paddr_ = v; }
  // File offset and sizes: as loaded, recomputed by every save (a loaded
  // segment whose sections are as loaded keeps its sizes).
  Elf64_Off get_offset() const { return offset_; }
  Elf64_Xword get_file_size() const { return file_size_; }
  Elf64_Xword get_memory_size() const { return memory_size_; }

  // Lists the section in this segment; the segment's alignment grows to
  // the section's when that is larger.
  void add_section_index(Elf64_Half index, Elf64_Xword addr_align);
  // True when the segment holds the section: a loaded segment holds the
  // sections that lay inside it when the image was loaded (by address, or
  // by file bytes for sections that are not allocated), and every segment
  // holds the sections listed with add_section_index. Kept as the load
  // found it, not as a list per segment, so that many segments over many
  // sections cost no more than their headers.
  bool holds(const section& s) const;

 private:
  friend class elfio;

  // The first part of holds: where the section lay at load.
  bool holds_by_load(const section& s) const;
  // Whether a segment, a PT_TLS one or not, holds the sections that lay on
  // `axis` inside its window: the one rule of membership, which the save's
  // queries over all segments follow too.
  static bool Takes(section::Axis axis, bool tls) {
    switch (axis) {
      case section::Axis::kAddress:
      case section::Axis::kFile:
        return !tls;
      case section::Axis::kTlsData:
        return true;
      case section::Axis::kTlsBss:
        return tls;
      case section::Axis::kNone:
      default:
        return false;
    }
  }

  Elf64_Half index_ = 0;
  Elf64_Word type_ = PT_NULL;
  Elf64_Word flags_ = 0;
  Elf64_Off offset_ = 0;
  Elf64_Addr vaddr_ = 0;
  Elf64_Addr paddr_ = 0;
  Elf64_Xword file_size_ = 0;
  Elf64_Xword memory_size_ = 0;
  Elf64_Xword align_ = 0;
  bool from_file_ = false;  // offset_ came from a loaded image
  // The windows of a loaded segment (not PT_NULL), as loaded.
  bool windowed_ = false;
  bool window_tls_ = false;
  Elf64_Addr window_vaddr_ = 0;
  Elf64_Xword window_memsz_ = 0;
  Elf64_Off window_offset_ = 0;
  Elf64_Xword window_filesz_ = 0;
  std::vector<Elf64_Half> added_;  // by add_section_index
};

class elfio {
 public:
  elfio();
  elfio(const elfio&) = delete;
  elfio& operator=(const elfio&) = delete;

  // A fresh image: the null section and ".shstrtab", no segments.
  void create(unsigned char file_class, unsigned char encoding);

  // Replaces this image with the one in data; false (and this image
  // unchanged) when the input is not a well-formed ELF image. The first
  // copies the input; the second keeps the buffer it is given (data points
  // to its start) instead.
  bool load(const char* data, std::size_t size);
  bool load(std::shared_ptr<const char> data, std::size_t size);

  // Lays the file out, asks `buffer` for exactly the file's size and writes
  // every byte of it there: header, program headers, segment sections at
  // offsets congruent to their addresses, the other sections by index, the
  // section-header table last; contents shared by several sections once.
  // False when the image cannot be written (a value too wide for ELF32,
  // sections of a segment that no longer fit their addresses, bytes a
  // loaded segment maps that cannot be kept (a segment without sections
  // past the start of the file; a section over one with another value,
  // zero or not; a header over one that was not the same header in the
  // same place; a section of memory only over one; two segments keeping
  // different bytes at one place), program headers that would leave the
  // segment that mapped them, a section added, moved or resized over
  // another in memory, a layout past twice what the image holds plus
  // 1 MiB; nothing is asked for then) or `buffer` gives null.
  bool save(const std::function<char*(std::size_t)>& buffer);
  // The same into a vector.
  bool save(std::vector<char>& out);

  unsigned char get_class() const { return ident_[EI_CLASS]; }
  unsigned char get_encoding() const { return ident_[EI_DATA]; }
  unsigned char get_os_abi() const { return ident_[EI_OSABI]; }
  Elf64_Half get_type() const { return type_; }
  void set_type(Elf64_Half v) { type_ = v; }
  Elf64_Half get_machine() const { return machine_; }
  void set_machine(Elf64_Half v) { machine_ = v; }
  Elf64_Addr get_entry() const { return entry_; }
  void set_entry(Elf64_Addr v) { entry_ = v; }
  Elf64_Word get_flags() const { return flags_; }
  void set_flags(Elf64_Word v) { flags_ = v; }
  Elf64_Half get_section_name_str_index() const { return shstrndx_; }

  class Sections {
   public:
    explicit Sections(elfio* parent) : parent_(parent) {}
    Elf64_Half size() const { return static_cast<Elf64_Half>(parent_->sections_.size()); }
    section* operator[](std::size_t index) const;
    section* operator[](absl::string_view name) const;  // first of that name
    section* add(const std::string& name);

   private:
    elfio* parent_;
  };
  class Segments {
   public:
    explicit Segments(elfio* parent) : parent_(parent) {}
    Elf64_Half size() const { return static_cast<Elf64_Half>(parent_->segments_.size()); }
    segment* operator[](std::size_t index) const;
    segment* add();

   private:
    elfio* parent_;
  };

  Sections sections{this};
  Segments segments{this};

 private:
  struct Layout;
  class Planner;
  template <typename Types>
  bool load_as(const std::shared_ptr<const char>& data, std::size_t size);
  template <typename Types>
  bool save_as(const std::function<char*(std::size_t)>& buffer);
  bool lay_out(std::size_t ehdr_size, std::size_t phdr_size, std::size_t shdr_size, Layout& layout) const;
  void name_section(section& sec, const std::string& name);

  unsigned char ident_[EI_NIDENT] = {};
  Elf64_Half type_ = ET_NONE;
  Elf64_Half machine_ = EM_NONE;
  Elf64_Word version_ = EV_CURRENT;
  Elf64_Addr entry_ = 0;
  Elf64_Word flags_ = 0;
  Elf64_Half shstrndx_ = SHN_UNDEF;
  std::vector<std::unique_ptr<section>> sections_;
  std::vector<std::unique_ptr<segment>> segments_;
  // The input of the last load: the bytes a loaded segment maps that
  // belong to no section (filler between sections, bytes past the last)
  // are saved from it.
  std::shared_ptr<const char> input_;
  // What the last load found, which bounds what a save may write.
  std::size_t loaded_size_ = 0;
  std::size_t loaded_sections_ = 0, loaded_segments_ = 0;
  // Where the input's program headers lay: a save may write its headers
  // over them.
  std::pair<uint64_t, uint64_t> loaded_phdrs_{0, 0};
};

}  // namespace elfimage

#endif  // QDPX_ELF_SRC_ELF_IMAGE_H_
