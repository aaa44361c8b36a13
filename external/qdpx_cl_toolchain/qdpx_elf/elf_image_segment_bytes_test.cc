// Every byte a segment maps survives a save, whatever the layout: crafted
// x86-64 programs whose loadable segments claim small alignments (so a save
// may put a segment anywhere after the one before it) and map bytes of no
// section (filler before, between and past their sections, where the
// program keeps the message it prints), with one section edited. After a
// save each segment maps, as readelf reads the file, what it mapped with
// the edited section's new bytes where its old ones were, or the save is
// refused; what is saved saves again to the same file, and runs.
#include <elf.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "elf_image.h"
#include "gtest/gtest.h"
#include "readelf_segments.h"
#include "test_support.h"

namespace {

using qdpx_elf_test::HeaderTables;
using qdpx_elf_test::MappedBytes;
using qdpx_elf_test::MappedDifference;
using qdpx_elf_test::MappedRaw;
using qdpx_elf_test::ReadSegments;
using qdpx_elf_test::RunTool;
using qdpx_elf_test::Segments;
using qdpx_elf_test::TempDir;

// One part of a segment, in file order: a section, or bytes of no section
// (a pattern, or zeros).
struct Part {
  enum Kind { kSection, kFiller, kZeros } kind;
  uint32_t size;
};
struct SegmentShape {
  std::vector<Part> parts;
  uint32_t gap_after = 0;  // file bytes in no segment after it
};
struct Shape {
  const char* what;
  std::vector<SegmentShape> segments;  // the first starts with the headers and the code
  bool code_is_a_section = true;
  bool section_headers = true;
  // One more segment, not loadable, from the start of the file over the
  // first loadable one and `spanning` bytes of the second (all of it when
  // past its end): by address it holds the first one's sections.
  uint32_t spanning = 0;
};

constexpr uint64_t kBase = 0x400000;
constexpr uint64_t kPage = 0x1000;
constexpr uint32_t kSpanningType = 0x6fff0001;  // OS-specific: loaders ignore it
const std::string kMessage = "kept\n";
constexpr uint32_t kCodeSize = 36;

// write(1, message, length); exit(0).
// The ELF header of an x86-64 executable entered at entry, its program
// headers right after it; the counts and the section headers' place are
// the caller's.
Elf64_Ehdr X86Executable(uint64_t entry) {
  Elf64_Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS64;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_EXEC;
  eh.e_machine = EM_X86_64;
  eh.e_version = EV_CURRENT;
  eh.e_entry = entry;
  eh.e_phoff = sizeof(Elf64_Ehdr);
  eh.e_ehsize = sizeof(Elf64_Ehdr);
  eh.e_phentsize = sizeof(Elf64_Phdr);
  eh.e_shentsize = sizeof(Elf64_Shdr);
  return eh;
}

void PutCode(uint8_t* at, uint64_t message) {
  const uint8_t code[kCodeSize] = {
      0xb8, 1, 0, 0, 0,                          // mov $1, %eax
      0xbf, 1, 0, 0, 0,                          // mov $1, %edi
      0x48, 0xbe, 0, 0, 0, 0, 0, 0, 0, 0,        // movabs $message, %rsi
      0xba, static_cast<uint8_t>(kMessage.size()), 0, 0, 0,  // mov $length, %edx
      0x0f, 0x05,                                // syscall
      0xb8, 60, 0, 0, 0,                         // mov $60, %eax
      0x31, 0xff,                                // xor %edi, %edi
      0x0f, 0x05,                                // syscall
  };
  std::memcpy(at, code, kCodeSize);
  std::memcpy(at + 12, &message, 8);
}

struct Crafted {
  std::vector<uint8_t> bytes;
  struct Section {
    std::size_t index;
    uint64_t offset, size;
  };
  std::vector<Section> sections;  // but the code
};

// The program of `shape`, each loadable segment claiming `align`.
Crafted Craft(const Shape& shape, uint64_t align) {
  const std::size_t loads = shape.segments.size(), count = loads + (shape.spanning != 0 ? 1 : 0);
  const uint64_t headers = sizeof(Elf64_Ehdr) + count * sizeof(Elf64_Phdr);
  struct Placed {
    Part::Kind kind;
    uint64_t offset, size;
    std::size_t segment;
    bool code;
  };
  std::vector<Placed> parts;
  std::vector<Elf64_Phdr> phdrs(count);
  uint64_t pos = headers;
  for (std::size_t i = 0; i < loads; ++i) {
    Elf64_Phdr& ph = phdrs[i];
    ph.p_type = PT_LOAD;
    ph.p_offset = i == 0 ? 0 : pos;
    ph.p_vaddr = ph.p_paddr = kBase + i * 0x100000 + ph.p_offset;
    ph.p_flags = i == 0 ? PF_R | PF_X : PF_R | PF_W;
    ph.p_align = align;
    if (i == 0) {
      parts.push_back({shape.code_is_a_section ? Part::kSection : Part::kFiller, pos, kCodeSize, 0, true});
      pos += kCodeSize;
    }
    for (const Part& p : shape.segments[i].parts) {
      parts.push_back({p.kind, pos, p.size, i, false});
      pos += p.size;
    }
    ph.p_filesz = ph.p_memsz = pos - ph.p_offset;
    pos += shape.segments[i].gap_after;
  }
  if (shape.spanning != 0) {
    Elf64_Phdr& ph = phdrs[loads];
    ph = phdrs[0];
    ph.p_type = kSpanningType;
    ph.p_flags = PF_R;
    ph.p_filesz = ph.p_memsz = phdrs[1].p_offset + std::min<uint64_t>(shape.spanning, phdrs[1].p_filesz);
  }
  Crafted out;
  out.bytes.assign(pos, 0xEE);  // the gaps between segments
  uint8_t* b = out.bytes.data();
  // Filler is a pattern that is never zero; each section's bytes its own.
  for (const Placed& p : parts) {
    for (uint64_t at = p.offset; at < p.offset + p.size; ++at) {
      b[at] = p.kind == Part::kZeros    ? 0
              : p.kind == Part::kFiller ? static_cast<uint8_t>(0x80 | (at * 13))
                                        : static_cast<uint8_t>(0x11 + p.offset + 3 * (at - p.offset));
    }
  }
  // The message lies in the first filler of a later segment that holds it,
  // else of the first.
  const Placed* message = nullptr;
  for (const Placed& p : parts) {
    if (p.kind == Part::kFiller && !p.code && p.size >= kMessage.size() && (message == nullptr || message->segment == 0)) {
      message = &p;
    }
  }
  if (message == nullptr) throw std::logic_error("no filler for the message");
  std::memcpy(b + message->offset, kMessage.data(), kMessage.size());
  const auto address = [&](const Placed& p) { return phdrs[p.segment].p_vaddr + (p.offset - phdrs[p.segment].p_offset); };
  PutCode(b + parts[0].offset, address(*message));

  Elf64_Ehdr eh = X86Executable(address(parts[0]));
  eh.e_phnum = static_cast<Elf64_Half>(count);
  if (shape.section_headers) {
    std::string names(1, '\0');
    std::vector<Elf64_Shdr> shdrs(1);
    for (const Placed& p : parts) {
      if (p.kind != Part::kSection) continue;
      Elf64_Shdr sh{};
      sh.sh_name = static_cast<Elf64_Word>(names.size());
      names += (p.code ? std::string(".text") : ".s" + std::to_string(shdrs.size())) + '\0';
      sh.sh_type = SHT_PROGBITS;
      sh.sh_flags = SHF_ALLOC | (p.code ? SHF_EXECINSTR : SHF_WRITE);
      sh.sh_addr = address(p);
      sh.sh_offset = p.offset;
      sh.sh_size = p.size;
      sh.sh_addralign = 1;
      if (!p.code) out.sections.push_back({shdrs.size(), p.offset, p.size});
      shdrs.push_back(sh);
    }
    Elf64_Shdr table{};
    table.sh_name = static_cast<Elf64_Word>(names.size());
    names += std::string(".shstrtab") + '\0';
    table.sh_type = SHT_STRTAB;
    table.sh_offset = out.bytes.size();
    table.sh_size = names.size();
    table.sh_addralign = 1;
    shdrs.push_back(table);
    out.bytes.insert(out.bytes.end(), names.begin(), names.end());
    out.bytes.resize((out.bytes.size() + 7) & ~std::size_t{7});
    eh.e_shoff = out.bytes.size();
    eh.e_shnum = static_cast<Elf64_Half>(shdrs.size());
    eh.e_shstrndx = static_cast<Elf64_Half>(shdrs.size() - 1);
    const auto* raw = reinterpret_cast<const uint8_t*>(shdrs.data());
    out.bytes.insert(out.bytes.end(), raw, raw + shdrs.size() * sizeof(Elf64_Shdr));
  }
  std::memcpy(out.bytes.data(), &eh, sizeof(eh));
  std::memcpy(out.bytes.data() + sizeof(eh), phdrs.data(), count * sizeof(Elf64_Phdr));
  return out;
}

enum class Edit { kNone, kSameSize, kShrink, kGrow };

const char* Name(Edit e) {
  switch (e) {
    case Edit::kNone:
      return "no edit";
    case Edit::kSameSize:
      return "new bytes of its size";
    case Edit::kShrink:
      return "shrunk";
    case Edit::kGrow:
    default:
      return "grown";
  }
}

// The program headers of a 64-bit little-endian file.
std::vector<Elf64_Phdr> ProgramHeaders(const std::vector<uint8_t>& bytes) {
  Elf64_Ehdr eh;
  std::memcpy(&eh, bytes.data(), sizeof(eh));
  std::vector<Elf64_Phdr> out(eh.e_phnum);
  std::memcpy(out.data(), bytes.data() + eh.e_phoff, out.size() * sizeof(Elf64_Phdr));
  return out;
}

// A readelf header line's fields but the sizes: type, addresses, flags,
// alignment.
std::string WithoutSizes(const std::string& fields) {
  std::vector<std::string> t;
  std::size_t at = 0;
  while (at < fields.size()) {
    const std::size_t end = std::min(fields.find(' ', at), fields.size());
    t.push_back(fields.substr(at, end - at));
    at = end + 1;
  }
  if (t.size() < 5) return fields;
  t.erase(t.begin() + 3, t.begin() + 5);
  std::string out;
  for (const std::string& f : t) out += f + " ";
  return out;
}

// What a segment maps: its file bytes, then zeros up to its memory size.
std::string Mapped(std::string file_bytes, uint64_t memory_size) {
  file_bytes.resize(std::max<uint64_t>(file_bytes.size(), memory_size), '\0');
  return file_bytes;
}

std::vector<Shape> Shapes() {
  using P = Part;
  return {
      {"filler past each segment's sections, the next right after",
       {{{{P::kSection, 16}, {P::kFiller, 24}}}, {{{P::kFiller, 24}, {P::kSection, 16}, {P::kFiller, 8}}}}},
      {"three segments, filler between sections, gaps between segments",
       {{{{P::kSection, 12}, {P::kFiller, 9}, {P::kSection, 20}, {P::kFiller, 13}}, 7},
        {{{P::kFiller, 11}, {P::kSection, 16}, {P::kZeros, 6}, {P::kSection, 8}, {P::kFiller, 5}}, 3},
        {{{P::kFiller, 10}, {P::kSection, 16}, {P::kZeros, 12}}}}},
      {"zeros past the sections of the first segment",
       {{{{P::kSection, 16}, {P::kZeros, 24}}}, {{{P::kFiller, 24}, {P::kSection, 16}}}}},
      {"a first segment that holds no section (its code in none)",
       {{{{P::kFiller, 16}}}, {{{P::kFiller, 24}, {P::kSection, 16}, {P::kFiller, 8}}}},
       false},
      {"one segment and no section headers", {{{{P::kFiller, 24}}}}, false, false},
      {"a segment of another type over the first two",
       {{{{P::kSection, 16}, {P::kFiller, 24}}, 12}, {{{P::kFiller, 24}, {P::kSection, 16}}}},
       true, true, 1000},
      {"a segment of another type over the first and part of the second's filler",
       {{{{P::kSection, 16}, {P::kFiller, 24}}, 12}, {{{P::kFiller, 24}, {P::kSection, 16}}}},
       true, true, 12},
  };
}

// A save is refused, or every segment maps what it mapped (the edited
// section's new bytes in place of its old ones), as readelf reads the
// saved file; a save of that file gives the same file, and the program
// runs wherever its segments still lie on their pages. A save that changes
// no size is never refused.
TEST(ElfImageSegmentBytes, EverySegmentMapsWhatItMappedOrTheSaveIsRefused) {
  TempDir tmp;
  const std::string input_path = tmp.path("input"), saved_path = tmp.path("saved");
  int saved_count = 0, refused = 0, ran = 0;
  for (const Shape& shape : Shapes()) {
    for (const uint64_t align : {uint64_t{1}, uint64_t{4}, uint64_t{16}, kPage}) {
      const Crafted crafted = Craft(shape, align);
      const std::vector<uint8_t>& input = crafted.bytes;
      qdpx_elf_test::WriteFile(input_path, input);
      const Segments before = ReadSegments(input_path, input);
      ASSERT_EQ(before.complaints, "") << shape.what;
      const qdpx_elf_test::Output original_run = RunTool("chmod +x '" + input_path + "' && '" + input_path + "'");
      ASSERT_EQ(original_run.text, kMessage) << shape.what;
      const std::vector<Elf64_Phdr> phdrs = ProgramHeaders(input);
      for (std::size_t edited = 0; edited <= crafted.sections.size(); ++edited) {
        for (const Edit edit : {Edit::kNone, Edit::kSameSize, Edit::kShrink, Edit::kGrow}) {
          if ((edit == Edit::kNone) != (edited == crafted.sections.size())) continue;
          SCOPED_TRACE(std::string(shape.what) + ", p_align " + std::to_string(align) + ", section " +
                       std::to_string(edited) + " " + Name(edit));
          elfimage::elfio image;
          ASSERT_TRUE(image.load(reinterpret_cast<const char*>(input.data()), input.size()));
          std::string contents;
          uint64_t old_offset = 0, old_size = 0;
          if (edit != Edit::kNone) {
            const Crafted::Section& s = crafted.sections[edited];
            old_offset = s.offset, old_size = s.size;
            const std::size_t size = edit == Edit::kShrink ? s.size / 2 : edit == Edit::kGrow ? s.size + 8 : s.size;
            for (std::size_t i = 0; i < size; ++i) contents.push_back(static_cast<char>(0xC1 + 5 * i));
            image.sections[s.index]->set_data(contents);
          }
          std::vector<char> out;
          if (!image.save(out)) {
            EXPECT_TRUE(edit == Edit::kGrow || shape.spanning != 0) << "refused";
            ++refused;
            continue;
          }
          ++saved_count;
          const std::vector<uint8_t> output(out.begin(), out.end());
          qdpx_elf_test::WriteFile(saved_path, output);
          const Segments after = ReadSegments(saved_path, output);
          EXPECT_EQ(after.complaints, "");
          ASSERT_EQ(after.headers.size(), before.headers.size());
          for (std::size_t i = 0; i < before.headers.size(); ++i) {
            SCOPED_TRACE("segment " + std::to_string(i) + ": " + before.headers[i]);
            // What it should map: its bytes, the edited section's old ones
            // zero and its new ones over them.
            std::string want = before.contents[i];
            uint64_t want_memory = before.memory_sizes[i];
            if (edit != Edit::kNone && old_offset >= phdrs[i].p_offset &&
                old_offset + old_size <= phdrs[i].p_offset + phdrs[i].p_filesz) {
              const uint64_t at = old_offset - phdrs[i].p_offset;
              std::fill(want.begin() + at, want.begin() + at + old_size, '\0');
              if (at + contents.size() > want.size()) want.resize(at + contents.size(), '\0');
              want.replace(at, contents.size(), contents);
              want_memory = std::max<uint64_t>(want_memory, want.size());
            }
            EXPECT_EQ(WithoutSizes(after.headers[i]), WithoutSizes(before.headers[i]));
            EXPECT_EQ(after.memory_sizes[i], want_memory);
            EXPECT_TRUE(Mapped(after.contents[i], after.memory_sizes[i]) == Mapped(want, want_memory))
                << "maps other bytes";
          }
          // The image now describes the file written, and that file loaded
          // anew describes it too: each saved again gives the same file.
          std::vector<char> again;
          ASSERT_TRUE(image.save(again));
          EXPECT_TRUE(again == out) << "a second save of the image differs";
          elfimage::elfio reloaded;
          std::vector<char> resaved;
          ASSERT_TRUE(reloaded.load(out.data(), out.size()));
          ASSERT_TRUE(reloaded.save(resaved));
          EXPECT_TRUE(resaved == out) << "a save of the saved file differs";
          // Linux maps a loadable segment only from an offset on the same
          // place in its page as its address; a small alignment lets a save
          // drop the bytes between segments, or a changed one's trailing
          // zeros, and put the next one elsewhere.
          bool on_pages = true;
          for (const Elf64_Phdr& ph : ProgramHeaders(output)) {
            if (ph.p_type == PT_LOAD && ph.p_offset % kPage != ph.p_vaddr % kPage) on_pages = false;
          }
          if (!on_pages) continue;
          const qdpx_elf_test::Output run = RunTool("chmod +x '" + saved_path + "' && '" + saved_path + "'");
          EXPECT_EQ(run.status, 0) << run.text;
          EXPECT_EQ(run.text, kMessage);
          ++ran;
        }
      }
    }
  }
  std::printf("%d layouts saved, %d refused, %d run\n", saved_count, refused, ran);
  EXPECT_GE(saved_count, 60);
  EXPECT_GE(ran, 40);
}

// An x86-64 image whose code lies in a loadable segment far into the file
// (p_align 1, so a save may move it up to the headers), inside a second
// segment, of an OS-specific type, that starts 0x50 bytes before it, over
// zeros. A save that moves the loadable one to the end of the headers puts
// the second's start inside them: it must be refused, or both segments
// map the bytes they mapped. Written byte by byte here: the headers and
// zeros of no section are what is under test.
std::vector<uint8_t> SegmentReachingBackBeforeItsCode() {
  constexpr uint64_t kCodeAt = 0x1000, kCodeSize = 0x20, kReach = 0x50, kNamesAt = kCodeAt + kCodeSize;
  const std::string names("\0.text\0.shstrtab\0", 17);
  constexpr uint64_t kShoff = 0x1038;
  std::vector<uint8_t> b(kShoff + 3 * sizeof(Elf64_Shdr), 0);
  Elf64_Ehdr eh = X86Executable(kBase + kCodeAt);
  eh.e_shoff = kShoff;
  eh.e_phnum = 2;
  eh.e_shnum = 3;
  eh.e_shstrndx = 2;
  std::memcpy(b.data(), &eh, sizeof(eh));
  const Elf64_Phdr phdrs[2] = {
      {PT_LOAD, PF_R | PF_X, kCodeAt, kBase + kCodeAt, kBase + kCodeAt, kCodeSize, kCodeSize, 1},
      {kSpanningType, PF_R, kCodeAt - kReach, kBase + kCodeAt - kReach, kBase + kCodeAt - kReach, kReach + kCodeSize,
       kReach + kCodeSize, 1},
  };
  std::memcpy(b.data() + eh.e_phoff, phdrs, sizeof(phdrs));
  for (uint64_t i = 0; i < kCodeSize; ++i) b[kCodeAt + i] = static_cast<uint8_t>(0xC3 ^ i);
  std::memcpy(b.data() + kNamesAt, names.data(), names.size());
  const Elf64_Shdr shdrs[3] = {
      {},
      {1, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, kBase + kCodeAt, kCodeAt, kCodeSize, 0, 0, 1, 0},
      {7, SHT_STRTAB, 0, 0, kNamesAt, names.size(), 0, 0, 1, 0},
  };
  std::memcpy(b.data() + kShoff, shdrs, sizeof(shdrs));
  return b;
}

TEST(ElfImageSegmentBytes, ASegmentMovedOntoTheHeadersIsRefused) {
  TempDir tmp;
  const std::vector<uint8_t> input = SegmentReachingBackBeforeItsCode();
  const std::string input_path = tmp.path("input"), saved_path = tmp.path("saved");
  qdpx_elf_test::WriteFile(input_path, input);
  ASSERT_EQ(qdpx_elf_test::ReadelfComplaints(input_path), "");
  const std::vector<MappedBytes> before = MappedRaw(input_path, input);
  ASSERT_EQ(before.size(), 2u);
  elfimage::elfio image;
  ASSERT_TRUE(image.load(reinterpret_cast<const char*>(input.data()), input.size()));
  ASSERT_TRUE(image.segments[1]->holds(*image.sections[".text"]));
  std::vector<char> out;
  if (!image.save(out)) return;
  const std::vector<uint8_t> output(out.begin(), out.end());
  qdpx_elf_test::WriteFile(saved_path, output);
  const std::vector<MappedBytes> after = MappedRaw(saved_path, output);
  ASSERT_EQ(after.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(MappedDifference(before[i], after[i], HeaderTables(input_path)), "") << "segment " << i;
  }
}

}  // namespace
