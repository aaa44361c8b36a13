/*
 * Wraps an in-memory ELF image and keeps decoded copies of its debug sections beside it as
 * members. Loading parses the bytes, runs each debug section found through its decoder, then
 * points the .comment and .text views into the image's own buffers. Saving goes the other way:
 * members that are set are encoded back into their sections before the image is laid out and
 * written. Setters that replace section contents must refresh the views afterwards, because the
 * old buffer may be released by the replacement.
 */
#include "qdpx_elf/elf.h"

#include <elf.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

#include "absl/strings/str_split.h"
#include "debug_sections.h"
#include "elf_image.h"

namespace qdpx_elf {

struct ELF::Impl {
  elfimage::elfio image;
};

namespace {

using qdpx_elf_sections::DebugSection;
using qdpx_elf_sections::kDebugSections;

constexpr char kText[] = ".text";
constexpr char kComment[] = ".comment";
constexpr uint64_t kSegmentAlign = 4096;

// The length comes from the data pointer, not from the declared size alone: a loaded SHT_NOBITS
// section declaring 4096 bytes has no data and gives an empty span.
absl::Span<const uint8_t> Contents(const elfimage::section& s) {
  return {reinterpret_cast<const uint8_t*>(s.get_data()), s.get_data() == nullptr ? 0 : s.get_size()};
}

// The section-name table belongs to the image: replacing its contents
// would rename (or unname) every section.
bool IsNameTable(const elfimage::elfio& image, const elfimage::section& s) {
  // SHN_UNDEF is 0, which is also the index of the null section, so without the first test that
  // section would pass for the name table in an image that has none.
  return image.get_section_name_str_index() != SHN_UNDEF && s.get_index() == image.get_section_name_str_index();
}

// The section to write under name; null when that is the name table.
elfimage::section* Writable(elfimage::elfio& image, absl::string_view name) {
  elfimage::section* s = image.sections[name];
  if (s == nullptr) return image.sections.add(std::string(name));
  return IsNameTable(image, *s) ? nullptr : s;
}

elfimage::section& FindOrAdd(elfimage::elfio& image, absl::string_view name) {
  elfimage::section* s = Writable(image, name);
  if (s == nullptr) throw std::invalid_argument("the section-name table cannot be replaced");
  return *s;
}

// The bytes may point into this section's present contents, since set_data copies them before it
// lets go of the old buffer.
void Replace(elfimage::section& s, absl::Span<const uint8_t> bytes) {
  s.set_data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

ELF::ELF() : impl_(std::make_unique<Impl>()) { impl_->image.create(ELFCLASS32, ELFDATA2LSB); }
ELF::~ELF() = default;
// Views survive a move because the buffers they refer to stay where they are on the heap. The
// moved-from object has a null impl_, which the getters and save tolerate but the setters do not.
ELF::ELF(ELF&&) noexcept = default;
ELF& ELF::operator=(ELF&&) noexcept = default;

absl::optional<ELF> ELF::load(absl::Span<const uint8_t> image) {
  ELF elf;
  if (!elf.impl_->image.load(reinterpret_cast<const char*>(image.data()), image.size())) return absl::nullopt;
  if (!elf.decodeSections()) return absl::nullopt;
  return absl::optional<ELF>(std::move(elf));
}

absl::optional<ELF> ELF::load(prime_lib::FixedVector<uint8_t>&& image) {
  // Read before the move below, which hands the contents to owner.
  const std::size_t size = image.size();
  auto owner = std::make_shared<prime_lib::FixedVector<uint8_t>>(std::move(image));
  const char* start = reinterpret_cast<const char*>(owner->data());
  ELF elf;
  // The pointer shares ownership with owner but addresses its first byte, so the sections keep the
  // caller's buffer alive without copying it.
  if (!elf.impl_->image.load(std::shared_ptr<const char>(std::move(owner), start), size)) return absl::nullopt;
  if (!elf.decodeSections()) return absl::nullopt;
  return absl::optional<ELF>(std::move(elf));
}

// An absent section leaves its member untouched, while one that fails to decode rejects the whole
// image.
bool ELF::decodeSections() {
  for (const DebugSection& ds : kDebugSections) {
    const elfimage::section* s = impl_->image.sections[ds.name];
    if (s != nullptr && !ds.decode(Contents(*s), *this)) return false;
  }
  refreshViews(kComment);
  refreshViews(kText);
  return true;
}

absl::optional<prime_lib::FixedVector<uint8_t>> ELF::save() {
  if (!impl_) return absl::nullopt;
  elfimage::elfio& image = impl_->image;
  for (const DebugSection& ds : kDebugSections) {
    std::vector<uint8_t> bytes;
    // A member that is not set leaves any section of that name in the image as it is.
    if (!ds.encode(*this, bytes)) continue;
    elfimage::section* target = Writable(image, ds.name);
    if (target == nullptr) return absl::nullopt;  // a debug member cannot go over the name table
    elfimage::section& s = *target;
    s.set_type(SHT_PROGBITS);
    s.set_addr_align(1);
    // Same bytes: keep the buffer, so pointers handed out to it stay valid.
    const absl::Span<const uint8_t> old = Contents(s);
    if (old.size() != bytes.size() || !std::equal(old.begin(), old.end(), bytes.begin())) Replace(s, bytes);
  }
  // Written straight into the buffer handed out: the one copy of the image.
  absl::optional<prime_lib::FixedVector<uint8_t>> out;
  const bool saved = image.save([&out](std::size_t size) {
    out = prime_lib::FixedVector<uint8_t>::zeroed(size);
    return reinterpret_cast<char*>(out->data());
  });
  if (!saved) return absl::nullopt;
  return out;
}

uint16_t ELF::getMachine() const { return impl_ ? impl_->image.get_machine() : 0; }
void ELF::setMachine(uint16_t machine) { impl_->image.set_machine(machine); }
uint16_t ELF::getType() const { return impl_ ? impl_->image.get_type() : 0; }
void ELF::setType(uint16_t type) { impl_->image.set_type(type); }
uint64_t ELF::getEntry() const { return impl_ ? impl_->image.get_entry() : 0; }
void ELF::setEntry(uint64_t entry) { impl_->image.set_entry(entry); }

// Only the low 32 bits are kept, so 0x100000010 in an ELF64 image reads as 0x10. A result of 0 can
// also mean that there is no .text.
uint32_t ELF::getTextAddr() const {
  const elfimage::section* s = impl_ ? impl_->image.sections[kText] : nullptr;
  return s != nullptr ? static_cast<uint32_t>(s->get_address()) : 0;
}

bool ELF::hasSection(absl::string_view name) const {
  return impl_ && impl_->image.sections[name] != nullptr;
}

absl::Span<const uint8_t> ELF::getSection(absl::string_view name) const {
  const elfimage::section* s = impl_ ? impl_->image.sections[name] : nullptr;
  if (s == nullptr || s->get_type() == SHT_NOBITS) return {};
  return Contents(*s);
}

// This is the declared size, so it can be nonzero where getSection returns an empty span.
uint64_t ELF::getSectionSize(absl::string_view name) const {
  const elfimage::section* s = impl_ ? impl_->image.sections[name] : nullptr;
  return s != nullptr ? s->get_size() : 0;
}

std::vector<std::string> ELF::getSectionNames() const {
  std::vector<std::string> names;
  if (!impl_) return names;
  for (Elf64_Half i = 0; i < impl_->image.sections.size(); ++i) names.emplace_back(impl_->image.sections[i]->get_name());
  return names;
}

// Debug members are not decoded again from bytes given here; if the member for that section is
// set, save writes its encoding over them.
void ELF::setSection(absl::string_view name, absl::Span<const uint8_t> bytes) {
  elfimage::section& s = FindOrAdd(impl_->image, name);
  s.set_type(SHT_PROGBITS);
  Replace(s, bytes);
  s.set_addr_align(1);
  refreshViews(name);
}

// The image type must be set first: a fresh image is ET_NONE, not ET_REL, and so gains a load
// segment here.
void ELF::setText(absl::Span<const uint8_t> bytes, uint64_t alignment) {
  elfimage::elfio& image = impl_->image;
  elfimage::section& text = FindOrAdd(image, kText);
  text.set_type(SHT_PROGBITS);
  text.set_flags(SHF_ALLOC | SHF_EXECINSTR);
  Replace(text, bytes);
  text.set_addr_align(alignment);
  if (image.get_type() != ET_REL) {
    bool listed = false;
    // A segment added by an earlier call still lists .text, so calling twice does not add a second
    // one.
    for (Elf64_Half i = 0; i < image.segments.size() && !listed; ++i) listed = image.segments[i]->holds(text);
    if (!listed) {
      elfimage::segment* seg = image.segments.add();
      seg->set_type(PT_LOAD);
      seg->set_virtual_address(0);
      seg->set_physical_address(0);
      seg->set_flags(PF_R | PF_X);
      seg->set_align(kSegmentAlign);
      // Must follow set_align, which would overwrite the raised value: a text alignment of 8192
      // lifts the segment from 4096 to 8192, while 128 leaves it at 4096.
      seg->add_section_index(text.get_index(), text.get_addr_align());
    }
  }
  refreshViews(kText);
}

// Each non-empty string is stored with a closing NUL: "a", "", "bc" become the five bytes a, NUL,
// b, c, NUL. An empty list changes nothing, but a list of only empty strings clears the contents.
void ELF::setCommentInfo(const std::vector<absl::string_view>& strings) {
  if (strings.empty()) return;
  std::string joined;
  for (absl::string_view s : strings) {
    if (s.empty()) continue;
    joined.append(s.data(), s.size());
    joined.push_back('\0');
  }
  elfimage::section* s = impl_->image.sections[kComment];
  if (s != nullptr && IsNameTable(impl_->image, *s)) throw std::invalid_argument("the section-name table cannot be replaced");
  if (s == nullptr) {
    s = impl_->image.sections.add(kComment);
    s->set_type(SHT_PROGBITS);
    s->set_flags(SHF_MERGE | SHF_STRINGS);
    s->set_entry_size(1);
    s->set_addr_align(1);
  }
  // Contents of a section that takes no file bytes would be lost on save.
  if (s->get_type() == SHT_NOBITS || s->get_type() == SHT_NULL) s->set_type(SHT_PROGBITS);
  s->set_data(joined);
  refreshViews(kComment);
}

void ELF::setVerifyInfo(std::string info) { verifyInfo = std::move(info); }

// Re-points the views at the current contents of .comment or .text, so
// they never refer to released contents.
void ELF::refreshViews(absl::string_view name) {
  if (name == kComment) {
    commentList.reset();
    const absl::Span<const uint8_t> bytes = getSection(kComment);
    if (!bytes.empty()) {
      const absl::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      // The closing NUL yields a last, empty piece, so "a" and "bc" stored by setCommentInfo read
      // back as three entries.
      commentList = std::vector<absl::string_view>(absl::StrSplit(all, absl::ByChar('\0')));
    }
  } else if (name == kText) {
    textView.reset();
    // An existing .text without bytes gives a view that is set but empty; a missing one leaves it
    // unset.
    if (hasSection(kText)) textView = getSection(kText);
  }
}

}  // namespace qdpx_elf
