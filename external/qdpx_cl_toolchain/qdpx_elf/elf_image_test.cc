// The ELF image module against images made and read by tools this project
// did not write: binutils fixtures in, readelf, objcopy and libelf on what
// comes out.
#include "elf_image.h"

#include <gelf.h>
#include <libelf.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "qdpx_elf/elf.h"
#include "test_support.h"

namespace {

using qdpx_elf_test::Fixture;
using qdpx_elf_test::ReadFile;
using qdpx_elf_test::RunTool;
using qdpx_elf_test::TempDir;
using qdpx_elf_test::WriteFile;

// The header is in gelf's 64-bit form whatever the class of the file, so ELF32 and ELF64 images
// compare alike. data stays empty for a NOBITS section, whose sh_size may still be large, so the
// two sizes need not agree.
struct SectionInfo {
  std::string name;
  GElf_Shdr hdr;
  std::vector<uint8_t> data;
};
// A position in sections is the section's index in the file, because the reader puts an entry in
// front for the null section. The tests rely on this when they look up by get_index().
struct ImageInfo {
  GElf_Ehdr ehdr;
  std::vector<SectionInfo> sections;
  std::vector<GElf_Phdr> segments;
};

// Reads an image with libelf.
bool ReadWithLibelf(std::vector<uint8_t> bytes, ImageInfo& info) {
  // libelf refuses to open anything until its version has been agreed, so this call has to come
  // first.
  elf_version(EV_CURRENT);
  // elf_memory works on the buffer in place, without a copy. bytes is this function's own copy, so
  // it lives as long as e does and the caller's vector is left alone.
  Elf* e = elf_memory(reinterpret_cast<char*>(bytes.data()), bytes.size());
  if (e == nullptr || elf_kind(e) != ELF_K_ELF || gelf_getehdr(e, &info.ehdr) == nullptr) {
    if (e != nullptr) elf_end(e);
    return false;
  }
  // The index of the name table comes from libelf rather than straight from e_shstrndx, which also
  // covers files that keep it in section header 0.
  size_t shstrndx = 0, phnum = 0;
  bool ok = elf_getshdrstrndx(e, &shstrndx) == 0 && elf_getphdrnum(e, &phnum) == 0;
  // A failure here or below ends both loops through ok, and info may then be filled in part;
  // callers use it only after a true result.
  for (size_t i = 0; ok && i < phnum; ++i) {
    GElf_Phdr ph;
    ok = gelf_getphdr(e, static_cast<int>(i), &ph) != nullptr;
    info.segments.push_back(ph);
  }
  // elf_nextscn starts at section 1 when given null, so the null section gets its entry by hand.
  // Without it each section would sit one place below its index.
  info.sections.push_back({"", {}, {}});
  for (Elf_Scn* scn = nullptr; ok && (scn = elf_nextscn(e, scn)) != nullptr;) {
    SectionInfo s;
    ok = gelf_getshdr(scn, &s.hdr) != nullptr;
    const char* name = ok ? elf_strptr(e, shstrndx, s.hdr.sh_name) : nullptr;
    ok = ok && name != nullptr;
    if (!ok) break;
    s.name = name;
    // A NOBITS section takes no bytes in the file. For the others elf_rawdata gives the bytes as
    // they lie in the file, not converted to the host's byte order, so contents of big endian
    // images can be compared directly. An empty section may have no buffer, and data then stays
    // empty.
    if (s.hdr.sh_type != SHT_NOBITS) {
      Elf_Data* d = elf_rawdata(scn, nullptr);
      if (d != nullptr && d->d_buf != nullptr) {
        const auto* p = static_cast<const uint8_t*>(d->d_buf);
        s.data.assign(p, p + d->d_size);
      }
    }
    info.sections.push_back(std::move(s));
  }
  // Names and contents were copied above, so nothing in info points into the image once it is
  // closed.
  elf_end(e);
  return ok;
}

// A refused save marks the test as failed but does not stop it, since ASSERT cannot be used in a
// function that returns a value.
std::vector<uint8_t> Save(elfimage::elfio& image) {
  std::vector<char> out;
  EXPECT_TRUE(image.save(out));
  return std::vector<uint8_t>(out.begin(), out.end());
}

// Load and save without any edit must keep what the headers say and what the sections hold. File
// offsets are not compared with the input's, because a save may lay the file out anew; they are
// only held to the alignment rules further down.
TEST(ElfImage, BinutilsImagesSaveWithSameSectionsAndSegments) {
  TempDir tmp;
  for (const char* name : {"plain.o", "debug.o", "plain.exe", "debug.exe"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> original = ReadFile(Fixture(name));
    elfimage::elfio image;
    ASSERT_TRUE(image.load(reinterpret_cast<const char*>(original.data()), original.size()));
    const std::vector<uint8_t> saved = Save(image);
    const std::string out = tmp.path(std::string("saved_") + name);
    WriteFile(out, saved);
    EXPECT_EQ(qdpx_elf_test::ReadelfComplaints(out), "");

    ImageInfo before, after;
    ASSERT_TRUE(ReadWithLibelf(original, before));
    ASSERT_TRUE(ReadWithLibelf(saved, after));
    EXPECT_EQ(before.ehdr.e_type, after.ehdr.e_type);
    EXPECT_EQ(before.ehdr.e_machine, after.ehdr.e_machine);
    EXPECT_EQ(before.ehdr.e_entry, after.ehdr.e_entry);
    ASSERT_EQ(before.sections.size(), after.sections.size());
    for (size_t i = 0; i < before.sections.size(); ++i) {
      const SectionInfo& b = before.sections[i];
      const SectionInfo& a = after.sections[i];
      SCOPED_TRACE(b.name);
      EXPECT_EQ(b.name, a.name);
      EXPECT_EQ(b.hdr.sh_type, a.hdr.sh_type);
      EXPECT_EQ(b.hdr.sh_flags, a.hdr.sh_flags);
      EXPECT_EQ(b.hdr.sh_addr, a.hdr.sh_addr);
      EXPECT_EQ(b.hdr.sh_size, a.hdr.sh_size);
      EXPECT_EQ(b.hdr.sh_link, a.hdr.sh_link);
      EXPECT_EQ(b.hdr.sh_info, a.hdr.sh_info);
      EXPECT_EQ(b.hdr.sh_addralign, a.hdr.sh_addralign);
      EXPECT_EQ(b.data, a.data);
      // Offsets may move but must stay multiples of the alignment: with sh_addralign 16, 0x1010
      // passes and 0x1018 fails. A NOBITS section has no bytes to place, so its offset is left
      // out.
      if (a.hdr.sh_addralign > 1 && a.hdr.sh_type != SHT_NOBITS) {
        EXPECT_EQ(a.hdr.sh_offset % a.hdr.sh_addralign, 0u);
      }
    }
    ASSERT_EQ(before.segments.size(), after.segments.size());
    for (size_t i = 0; i < before.segments.size(); ++i) {
      const GElf_Phdr& b = before.segments[i];
      const GElf_Phdr& a = after.segments[i];
      EXPECT_EQ(b.p_type, a.p_type);
      EXPECT_EQ(b.p_flags, a.p_flags);
      EXPECT_EQ(b.p_vaddr, a.p_vaddr);
      EXPECT_EQ(b.p_filesz, a.p_filesz);
      EXPECT_EQ(b.p_memsz, a.p_memsz);
      EXPECT_EQ(b.p_align, a.p_align);
      // A loader maps whole pages, so offset and address must leave the same remainder modulo
      // p_align. For an address of 0x0804a010 and an alignment of 0x1000, the offset has to end in
      // 0x010.
      if (a.p_type == PT_LOAD && a.p_align > 1) {
        EXPECT_EQ(a.p_offset % a.p_align, a.p_vaddr % a.p_align);
      }
    }

    // objcopy reads every section with contents (code, data, comments and
    // the debug sections; it keeps the tables to itself) back out unchanged.
    for (const SectionInfo& s : before.sections) {
      if (s.hdr.sh_type != SHT_PROGBITS || s.data.empty()) continue;
      const std::string dump = tmp.path("dump.bin");
      // The last argument sends objcopy's own output to a separate file. With only one file named,
      // objcopy would rewrite the saved image in place, and later sections would be read from
      // objcopy's work instead of ours.
      const auto r = RunTool("objcopy --dump-section '" + s.name + "=" + dump + "' '" + out + "' '" +
                         tmp.path("copy") + "'");
      ASSERT_EQ(r.status, 0) << r.text;
      EXPECT_EQ(ReadFile(dump), s.data) << s.name;
    }
  }
}

// Builds an image from nothing with one section inside a loadable segment and one outside any,
// then checks it three ways: by readelf's text, by libelf's headers and by loading it again. The
// fields are set through the same calls for all four formats, so a mistake in width or byte order
// shows up as a wrong value.
TEST(ElfImage, FreshImagesOfEveryClassAndByteOrder) {
  TempDir tmp;
  const std::string payload = "payload";
  const std::string code(20, '\x90');
  // cls and data go to create(); the two strings are what readelf -h prints for them.
  struct Case {
    unsigned char cls, data;
    const char* readelfClass;
    const char* readelfOrder;
  };
  const Case cases[] = {
      {ELFCLASS32, ELFDATA2LSB, "ELF32", "little endian"},
      {ELFCLASS32, ELFDATA2MSB, "ELF32", "big endian"},
      {ELFCLASS64, ELFDATA2LSB, "ELF64", "little endian"},
      {ELFCLASS64, ELFDATA2MSB, "ELF64", "big endian"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.readelfClass) + " " + c.readelfOrder);
    elfimage::elfio image;
    image.create(c.cls, c.data);
    image.set_type(ET_EXEC);
    image.set_machine(EM_ARM);
    image.set_entry(0x40);
    elfimage::section* text = image.sections.add(".text");
    text->set_type(SHT_PROGBITS);
    text->set_flags(SHF_ALLOC | SHF_EXECINSTR);
    text->set_addr_align(16);
    text->set_data(code);
    elfimage::segment* seg = image.segments.add();
    seg->set_type(PT_LOAD);
    seg->set_flags(PF_R | PF_X);
    seg->set_align(4096);
    // The segment refers to the section by index, so the section has to be added first. The 16
    // repeats the section's own alignment.
    seg->add_section_index(text->get_index(), 16);
    // This section has no SHF_ALLOC flag and is added to no segment; it must be written all the
    // same, and must not be counted as part of the segment.
    elfimage::section* note = image.sections.add(".payload");
    note->set_type(SHT_PROGBITS);
    note->set_data(payload);

    const std::vector<uint8_t> saved = Save(image);
    const std::string out = tmp.path("fresh.elf");
    WriteFile(out, saved);
    EXPECT_EQ(qdpx_elf_test::ReadelfComplaints(out), "");
    const auto h = RunTool("readelf -h '" + out + "'");
    EXPECT_NE(h.text.find(c.readelfClass), std::string::npos) << h.text;
    EXPECT_NE(h.text.find(c.readelfOrder), std::string::npos) << h.text;
    EXPECT_NE(h.text.find("0x40"), std::string::npos) << h.text;

    ImageInfo info;
    ASSERT_TRUE(ReadWithLibelf(saved, info));
    // The four are the null section and .shstrtab, which create() provides, then .text and
    // .payload in the order they were added.
    ASSERT_EQ(info.sections.size(), 4u);
    EXPECT_EQ(info.sections[1].name, ".shstrtab");
    EXPECT_EQ(info.sections[2].name, ".text");
    EXPECT_EQ(std::string(info.sections[2].data.begin(), info.sections[2].data.end()), code);
    // The ELF header takes up the start of the file, so offset 0 is not free and the next multiple
    // of 4096 is 0x1000.
    EXPECT_EQ(info.sections[2].hdr.sh_offset, 0x1000u) << "congruent to address 0 modulo 4096";
    EXPECT_EQ(std::string(info.sections[3].data.begin(), info.sections[3].data.end()), payload);
    ASSERT_EQ(info.segments.size(), 1u);
    EXPECT_EQ(info.segments[0].p_offset, 0x1000u);
    // The segment takes exactly the 20 bytes of code: neither the padding in front of it nor
    // .payload after it counts.
    EXPECT_EQ(info.segments[0].p_filesz, code.size());
    EXPECT_EQ(info.ehdr.e_machine, EM_ARM);

    elfimage::elfio back;
    ASSERT_TRUE(back.load(reinterpret_cast<const char*>(saved.data()), saved.size()));
    EXPECT_EQ(back.get_machine(), EM_ARM);
    EXPECT_EQ(back.get_entry(), 0x40u);
    ASSERT_NE(back.sections[".payload"], nullptr);
    // The length is passed because section contents are raw bytes with no terminator to stop at.
    EXPECT_EQ(std::string(back.sections[".payload"]->get_data(), payload.size()), payload);
    ASSERT_EQ(back.segments.size(), 1);
    // After a load, membership is worked out from the file's headers, not from the
    // add_section_index call above. Only .text may come out as held.
    for (Elf64_Half i = 1; i < back.sections.size(); ++i) {
      EXPECT_EQ(back.segments[0]->holds(*back.sections[i]), back.sections[i]->get_name() == ".text")
          << back.sections[i]->get_name();
    }
  }
}

// An entry of 0x100000000 is one more than 32 bits can hold, and cutting it down would silently
// write 0. The largest value that fits, 0xFFFFFFFF, must then save from the same image, so a
// refusal leaves the image usable.
TEST(ElfImage, ValuesTooWideForElf32AreNotWritten) {
  elfimage::elfio image;
  image.create(ELFCLASS32, ELFDATA2LSB);
  image.set_entry(0x100000000ull);
  std::vector<char> out;
  EXPECT_FALSE(image.save(out));
  image.set_entry(0xFFFFFFFFu);
  EXPECT_TRUE(image.save(out));
}

// One change to the bytes of a good image, and what it shows.
struct ImageEdit {
  const char* what;
  std::function<void(std::vector<uint8_t>&)> edit;
};

// Callers name T so that the width is that of the ELF field: b.size() passed as Elf32_Off writes
// four bytes, not eight. memcpy is used because the position need not be aligned for T. A write
// that would run past the end is dropped.
template <typename T>
void Poke(std::vector<uint8_t>& b, size_t at, T v) {
  if (at + sizeof(T) <= b.size()) std::memcpy(b.data() + at, &v, sizeof(T));
}
// Reads in the host's byte order and does not check the range, so the position must lie inside the
// image.
template <typename T>
T Peek(const std::vector<uint8_t>& b, size_t at) {
  T v{};
  std::memcpy(&v, b.data() + at, sizeof(T));
  return v;
}

// Each case spoils one thing in a copy of a good image, and the load must return false and leave
// the target image alone. When the loader gains a new check, its case belongs in this table.
TEST(ElfImage, TruncatedAndGarbledImagesAreRefused) {
  const std::vector<uint8_t> good = ReadFile(Fixture("debug.exe"));
  const auto shoff = Peek<Elf32_Off>(good, offsetof(Elf32_Ehdr, e_shoff));
  const auto shnum = Peek<Elf32_Half>(good, offsetof(Elf32_Ehdr, e_shnum));
  const auto shstrndx = Peek<Elf32_Half>(good, offsetof(Elf32_Ehdr, e_shstrndx));
  // The position in the file of one field of section header i.
  auto sh = [&](size_t i, size_t field) { return shoff + i * sizeof(Elf32_Shdr) + field; };
  // One past the last byte of the name table, so strtab_end - 1 is the terminator of its last
  // name.
  const auto strtab_end = Peek<Elf32_Off>(good, sh(shstrndx, offsetof(Elf32_Shdr, sh_offset))) +
                          Peek<Elf32_Word>(good, sh(shstrndx, offsetof(Elf32_Shdr, sh_size)));
  const size_t phoff = Peek<Elf32_Off>(good, offsetof(Elf32_Ehdr, e_phoff));
  // The values sit just past a limit where they can. The header is cut to 51 of its 52 bytes; 40
  // bytes of program headers end inside the second one, as each takes 32; a name table index of
  // shnum is one past the last section. 0xFEFF is the highest section count below the reserved
  // range, so it is read as a plain count, while a count of 0 means the real one is in section
  // header 0. A size of 0xFFFFFFFF added to a nonzero offset wraps around in 32 bits, so a bare
  // sum would look small.
  const ImageEdit cases[] = {
      {"empty input", [](auto& b) { b.clear(); }},
      {"shorter than the identification", [](auto& b) { b.resize(10); }},
      {"cut inside the header", [](auto& b) { b.resize(sizeof(Elf32_Ehdr) - 1); }},
      {"cut inside the program headers", [&](auto& b) { b.resize(phoff + 40); }},
      {"cut inside the section table", [](auto& b) { b.resize(b.size() - 1); }},
      {"bad magic", [](auto& b) { b[1] = 'X'; }},
      {"unknown class", [](auto& b) { b[EI_CLASS] = 3; }},
      {"unknown byte order", [](auto& b) { b[EI_DATA] = 0; }},
      {"unknown identification version", [](auto& b) { b[EI_VERSION] = 2; }},
      {"section table beyond the end",
       [](auto& b) { Poke<Elf32_Off>(b, offsetof(Elf32_Ehdr, e_shoff), b.size()); }},
      {"section table offset wraps around",
       [](auto& b) { Poke<Elf32_Off>(b, offsetof(Elf32_Ehdr, e_shoff), 0xFFFFFFF0u); }},
      {"section count beyond the end",
       [](auto& b) { Poke<Elf32_Half>(b, offsetof(Elf32_Ehdr, e_shnum), 0xFEFF); }},
      {"section entries shorter than a header",
       [](auto& b) { Poke<Elf32_Half>(b, offsetof(Elf32_Ehdr, e_shentsize), 20); }},
      {"extended section numbering",
       [](auto& b) { Poke<Elf32_Half>(b, offsetof(Elf32_Ehdr, e_shnum), 0); }},
      {"program headers beyond the end",
       [](auto& b) { Poke<Elf32_Off>(b, offsetof(Elf32_Ehdr, e_phoff), 0xFFFFFFF0u); }},
      {"name table index out of range",
       [&](auto& b) { Poke<Elf32_Half>(b, offsetof(Elf32_Ehdr, e_shstrndx), shnum); }},
      {"section contents beyond the end",
       [&](auto& b) { Poke<Elf32_Off>(b, sh(1, offsetof(Elf32_Shdr, sh_offset)), b.size()); }},
      {"section size wraps around",
       [&](auto& b) { Poke<Elf32_Word>(b, sh(1, offsetof(Elf32_Shdr, sh_size)), 0xFFFFFFFFu); }},
      {"name beyond the name table",
       [&](auto& b) { Poke<Elf32_Word>(b, sh(1, offsetof(Elf32_Shdr, sh_name)), 0x00FFFFFFu); }},
      {"name table without a final terminator", [&](auto& b) { b[strtab_end - 1] = 'x'; }},
      {"segment contents beyond the end",
       [&](auto& b) { Poke<Elf32_Word>(b, phoff + offsetof(Elf32_Phdr, p_filesz), 0x7FFFFFFFu); }},
  };
  {
    // The unedited image must load, or the refusals below would prove nothing about the edits.
    elfimage::elfio image;
    ASSERT_TRUE(image.load(reinterpret_cast<const char*>(good.data()), good.size()));
  }
  for (const ImageEdit& c : cases) {
    std::vector<uint8_t> bad = good;
    c.edit(bad);
    elfimage::elfio image;
    // A created image has two sections, the null one and the name table. Finding exactly two after
    // the refusal shows that no section of the bad file was left behind.
    image.create(ELFCLASS32, ELFDATA2LSB);
    EXPECT_FALSE(image.load(reinterpret_cast<const char*>(bad.data()), bad.size())) << c.what;
    EXPECT_EQ(image.sections.size(), 2) << c.what << ": a refused load leaves the image as it was";
  }
  // Every proper prefix of an image cuts its section table.
  for (size_t n = 0; n < good.size(); ++n) {
    elfimage::elfio image;
    ASSERT_FALSE(image.load(reinterpret_cast<const char*>(good.data()), n)) << "prefix of " << n << " bytes";
  }
}

}  // namespace

namespace {

// Inputs that are odd but within the file, found by fuzzing: each must
// load, save and load again to the same header and section contents.
TEST(ElfImage, OddImagesSaveAndLoadAgain) {
  const std::vector<uint8_t> good = ReadFile(Fixture("debug.exe"));
  const auto shoff = Peek<Elf32_Off>(good, offsetof(Elf32_Ehdr, e_shoff));
  const size_t phoff = Peek<Elf32_Off>(good, offsetof(Elf32_Ehdr, e_phoff));
  // Each header claims something strange about no bytes at all, or about alignment, so nothing is
  // read outside the file and the load must accept it. The null section claims the 52 bytes of the
  // ELF header, yet has no contents. An offset past the end is harmless while the size is 0; the
  // same offset with a size would be refused.
  const ImageEdit cases[] = {
      {"null section with a type and a size over the header",
       [&](auto& b) {
         Poke<Elf32_Word>(b, shoff + offsetof(Elf32_Shdr, sh_type), SHT_PROGBITS);
         Poke<Elf32_Word>(b, shoff + offsetof(Elf32_Shdr, sh_size), sizeof(Elf32_Ehdr));
       }},
      {"segment without file bytes at an offset past the end",
       [&](auto& b) {
         // The index depends on the order of program headers in the fixture: 3 headers of 32 bytes
         // put this one 96 bytes after phoff. A rebuilt fixture has to keep that order, and
         // likewise the order of sections for the indexes 4 and 5 below.
         const size_t ph = phoff + 3 * sizeof(Elf32_Phdr);  // GNU_STACK
         Poke<Elf32_Off>(b, ph + offsetof(Elf32_Phdr, p_offset), 0x7FFFFFF0u);
       }},
      {"empty allocated section in a segment, its offset far past the end",
       [&](auto& b) {
         const size_t sh = shoff + 4 * sizeof(Elf32_Shdr);  // .comment
         Poke<Elf32_Word>(b, sh + offsetof(Elf32_Shdr, sh_flags), SHF_ALLOC);
         Poke<Elf32_Addr>(b, sh + offsetof(Elf32_Shdr, sh_addr), 0x0804a010u);
         Poke<Elf32_Off>(b, sh + offsetof(Elf32_Shdr, sh_offset), 0x62400000u);
         // The size of 0 is what makes the offset above acceptable. The address still ties the
         // section to a segment, so a save that placed it by its old offset would stretch the file
         // to about 1.6 GB.
         Poke<Elf32_Word>(b, sh + offsetof(Elf32_Shdr, sh_size), 0);
       }},
      {"huge section alignment",
       [&](auto& b) { Poke<Elf32_Word>(b, shoff + 5 * sizeof(Elf32_Shdr) + offsetof(Elf32_Shdr, sh_addralign), 1u << 31); }},
  };
  for (const ImageEdit& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> odd = good;
    c.edit(odd);
    elfimage::elfio image;
    ASSERT_TRUE(image.load(reinterpret_cast<const char*>(odd.data()), odd.size()));
    const std::vector<uint8_t> saved = Save(image);
    // Honouring an alignment of 1u << 31 by padding would put the section 2 GiB into the file;
    // this bound catches that as well as padding out to the far offsets.
    EXPECT_LT(saved.size(), 16 * odd.size()) << "no runaway padding";
    elfimage::elfio again;
    ASSERT_TRUE(again.load(reinterpret_cast<const char*>(saved.data()), saved.size()));
    EXPECT_EQ(again.get_type(), ET_EXEC);
    EXPECT_EQ(again.get_machine(), EM_386);
    ASSERT_EQ(again.sections.size(), image.sections.size());
    // The comparison is with the image in memory, not with the edited bytes. The null section is
    // left out, since its odd type and size need not survive.
    for (Elf64_Half i = 1; i < image.sections.size(); ++i) {
      const elfimage::section& a = *image.sections[i];
      const elfimage::section& b = *again.sections[i];
      EXPECT_EQ(a.get_name(), b.get_name());
      // This has to stop the test when the sizes differ, because memcmp below reads a.get_size()
      // bytes from both.
      ASSERT_EQ(a.get_size(), b.get_size());
      if (a.get_data() != nullptr) {
        EXPECT_EQ(std::memcmp(a.get_data(), b.get_data(), a.get_size()), 0) << a.get_name();
      }
    }
  }
}

}  // namespace

namespace {

// With e_shstrndx set to SHN_UNDEF no section has a name, although the old string table is still
// present as an ordinary section. Adding a named section then needs a table to put the name in.
TEST(ElfImage, ImageWithoutNameTableGetsOneWhenASectionIsAdded) {
  std::vector<uint8_t> b = ReadFile(Fixture("plain.o"));
  Poke<Elf32_Half>(b, offsetof(Elf32_Ehdr, e_shstrndx), SHN_UNDEF);
  elfimage::elfio image;
  ASSERT_TRUE(image.load(reinterpret_cast<const char*>(b.data()), b.size()));
  EXPECT_EQ(image.sections[1]->get_name(), "");
  elfimage::section* added = image.sections.add(".added");
  added->set_type(SHT_PROGBITS);
  added->set_data(std::string("x"));
  const std::vector<uint8_t> saved = Save(image);
  ImageInfo info;
  ASSERT_TRUE(ReadWithLibelf(saved, info));
  ASSERT_EQ(info.sections.size(), image.sections.size());
  // The index is asked for after the save, so it is the one the file was written with.
  EXPECT_EQ(info.sections[added->get_index()].name, ".added");
  EXPECT_EQ(info.sections[added->get_index()].data, (std::vector<uint8_t>{'x'}));
  // The new table comes last, behind .added, so the loaded sections keep their indexes and the
  // sh_link and sh_info values that refer to them stay right.
  EXPECT_EQ(info.sections.back().name, ".shstrtab");
  // The old sections must stay nameless: their sh_name values pointed into the old table and must
  // not pick up pieces of names from the new one.
  EXPECT_EQ(info.sections[1].name, "");
  EXPECT_EQ(info.sections[1].data, (std::vector<uint8_t>{0x90, 0x90, 0xc3}));
}

}  // namespace

namespace {

// A segment whose addresses cover sections that lie before it in the file:
// the save is refused instead of padding the file out to the addresses.
TEST(ElfImage, SegmentsInconsistentWithTheirSectionsAreNotWritten) {
  std::vector<uint8_t> b = ReadFile(Fixture("debug.exe"));
  const size_t ph = Peek<Elf32_Off>(b, offsetof(Elf32_Ehdr, e_phoff));  // the first LOAD
  // With no file bytes the segment may name an offset past the end and still load. Its memory
  // range runs from 0x01000000 to 0xB9000000 and so takes in the sections by address, while its
  // offset puts it far behind them in the file.
  Poke<Elf32_Off>(b, ph + offsetof(Elf32_Phdr, p_offset), 0x99000000u);
  Poke<Elf32_Word>(b, ph + offsetof(Elf32_Phdr, p_filesz), 0);
  Poke<Elf32_Addr>(b, ph + offsetof(Elf32_Phdr, p_vaddr), 0x01000000u);
  Poke<Elf32_Word>(b, ph + offsetof(Elf32_Phdr, p_memsz), 0xB8000000u);
  elfimage::elfio image;
  ASSERT_TRUE(image.load(reinterpret_cast<const char*>(b.data()), b.size()));
  // The refusal only means something if the segment really holds a section that lies before it, so
  // that is checked first.
  ASSERT_TRUE(image.segments[0]->holds(*image.sections[".text"]));
  std::vector<char> out;
  EXPECT_FALSE(image.save(out));
  // A refused save must not leave part of a file in the caller's buffer.
  EXPECT_TRUE(out.empty());
}

}  // namespace

namespace {

// A file linked for 4 KiB pages whose loadable segments claim 64 KiB
// alignment (as a tool that raises p_align without moving any bytes leaves
// it): the offsets are congruent to the addresses modulo a page only. The
// saved file keeps that much, so every segment can still be mapped page
// by page; padding to the full claim is not added.
TEST(ElfImage, SegmentsClaimingMoreThanTheirPagesStillMapPageByPage) {
  constexpr uint64_t kPage = 0x1000;
  std::vector<uint8_t> b = ReadFile(Fixture("pages_4k.exe"));
  const auto phoff = Peek<Elf32_Off>(b, offsetof(Elf32_Ehdr, e_phoff));
  const auto phnum = Peek<Elf32_Half>(b, offsetof(Elf32_Ehdr, e_phnum));
  // Counts the segments that tell the two alignments apart. With offset 0x1000 and address
  // 0x0804a000 the difference is 0x08049000: 0 modulo 0x1000 but 0x9000 modulo 0x10000, so it
  // counts.
  int raised = 0;
  for (Elf32_Half i = 0; i < phnum; ++i) {
    const size_t ph = phoff + i * sizeof(Elf32_Phdr);
    if (Peek<Elf32_Word>(b, ph + offsetof(Elf32_Phdr, p_type)) != PT_LOAD) continue;
    const auto offset = Peek<Elf32_Off>(b, ph + offsetof(Elf32_Phdr, p_offset));
    const auto vaddr = Peek<Elf32_Addr>(b, ph + offsetof(Elf32_Phdr, p_vaddr));
    ASSERT_EQ((vaddr - offset) % kPage, 0u);
    if ((vaddr - offset) % 0x10000 != 0) ++raised;  // congruent to a page only
    Poke<Elf32_Word>(b, ph + offsetof(Elf32_Phdr, p_align), 0x10000);
  }
  // If every segment were already congruent modulo 64 KiB, the raised claim would be true and the
  // test would check nothing.
  ASSERT_GE(raised, 1);

  elfimage::elfio image;
  ASSERT_TRUE(image.load(reinterpret_cast<const char*>(b.data()), b.size()));
  const std::vector<uint8_t> saved = Save(image);
  TempDir tmp;
  WriteFile(tmp.path("saved.exe"), saved);
  EXPECT_EQ(qdpx_elf_test::ReadelfComplaints(tmp.path("saved.exe")), "");
  ImageInfo before, after;
  ASSERT_TRUE(ReadWithLibelf(b, before));
  ASSERT_TRUE(ReadWithLibelf(saved, after));
  ASSERT_EQ(after.segments.size(), before.segments.size());
  for (size_t i = 0; i < after.segments.size(); ++i) {
    const GElf_Phdr& a = after.segments[i];
    if (a.p_type != PT_LOAD) continue;
    // The modulus is the page, not the segment's p_align, which now claims 0x10000 and would fail
    // here for the segments counted above.
    EXPECT_EQ((a.p_vaddr - a.p_offset) % kPage, 0u) << "segment " << i << " at offset " << a.p_offset;
    EXPECT_EQ(a.p_filesz, before.segments[i].p_filesz) << i;
    EXPECT_EQ(a.p_memsz, before.segments[i].p_memsz) << i;
  }
  // Meeting the full claim could take up to 0xF000 bytes of padding for one segment; a save that
  // only keeps the page remainder needs no more room than the input.
  EXPECT_LE(saved.size(), b.size());
}

}  // namespace

namespace {

// A loaded segment keeps the sizes it had only while its sections are as
// loaded: .data given longer contents (.bss, after it, moved past them) or
// turned into NOBITS in the binutils image changes the file size of the
// segment that holds it, as libelf reads the saved file.
TEST(ElfImage, ASegmentWhoseSectionsChangedIsSizedAgain) {
  const std::vector<uint8_t> input = ReadFile(Fixture("debug.exe"));
  struct Edit {
    const char* what;
    std::function<void(elfimage::elfio&, elfimage::section&)> apply;
    // Used twice: to make sure the old size differs, and to work out the size the segment should
    // have.
    uint64_t data_bytes;  // what .data then takes in the file
  };
  const Edit edits[] = {
      {"longer contents",
       [](elfimage::elfio& image, elfimage::section& s) {
         s.set_data(std::string(24, '\x5a'));
         // The new contents end 24 bytes after the start of .data, so .bss at 32 is clear of them.
         // Left where it was, its addresses could overlap the longer .data.
         image.sections[".bss"]->set_address(s.get_address() + 32);
       },
       24},
      {"turned into NOBITS", [](elfimage::elfio&, elfimage::section& s) { s.set_type(SHT_NOBITS); }, 0},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.what);
    elfimage::elfio image;
    ASSERT_TRUE(image.load(reinterpret_cast<const char*>(input.data()), input.size()));
    elfimage::section* data = image.sections[".data"];
    ASSERT_NE(data, nullptr);
    // Only loadable segments count, since one of another type may cover the same section. The
    // index is used again on the saved file, which relies on a save keeping the order of segments.
    int holder = -1;
    for (Elf64_Half i = 0; i < image.segments.size(); ++i) {
      if (image.segments[i]->get_type() == PT_LOAD && image.segments[i]->holds(*data)) holder = i;
    }
    ASSERT_GE(holder, 0);
    // If the old size already equalled the new one, a save that never sized the segment again
    // would pass.
    ASSERT_NE(image.segments[holder]->get_file_size(), e.data_bytes);
    e.apply(image, *data);
    ImageInfo after;
    ASSERT_TRUE(ReadWithLibelf(Save(image), after));
    const GElf_Phdr& seg = after.segments[holder];
    // Points into after.sections, which is not changed from here on.
    const GElf_Shdr* out = nullptr;
    for (const SectionInfo& s : after.sections) {
      if (s.name == ".data") out = &s.hdr;
    }
    ASSERT_NE(out, nullptr);
    // .data is the segment's only section with file bytes.
    EXPECT_EQ(seg.p_filesz, e.data_bytes == 0 ? 0 : out->sh_offset + e.data_bytes - seg.p_offset);
    // Memory must reach at least the end of .data even when it has no file bytes. It may reach
    // further, because .bss follows in the same segment.
    EXPECT_GE(seg.p_memsz, out->sh_addr + out->sh_size - seg.p_vaddr);
  }
}

}  // namespace
