// What a loader sees of a saved program: no section a save changed lies
// over another in memory, the program headers lie where the loader found
// them, and a section without file bytes keeps its place in a segment
// saved as loaded. Programs and libraries assembled and linked by binutils
// for the host and for 32-bit ARM, and programs whose headers were written
// around such code (testdata/make_inner_headers.py); checked with readelf,
// eu-elflint and by running them.
#include <elf.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "elf_image.h"
#include "gtest/gtest.h"
#include "readelf_segments.h"
#include "test_support.h"

namespace {

using qdpx_elf_test::Fixture;
using qdpx_elf_test::Installed;
using qdpx_elf_test::ReadelfComplaints;
using qdpx_elf_test::ReadFile;
using qdpx_elf_test::RunTool;
using qdpx_elf_test::TempDir;

// A fixture built for each architecture, and the command that runs it.
struct Arch {
  const char* suffix;
  const char* runner;  // "" for the host
};

// The architectures whose fixtures are there to run: the ARM ones exist
// where its binutils do, and run where the emulator does.
std::vector<Arch> Arches(const std::string& fixture) {
  std::vector<Arch> out;
  for (const Arch& a : {Arch{"_host", ""}, Arch{"_armhf", "qemu-arm "}}) {
    if (std::filesystem::exists(Fixture(fixture + a.suffix)) && (*a.runner == '\0' || Installed("qemu-arm"))) {
      out.push_back(a);
    }
  }
  return out;
}

// A save of `image`: the file, or nothing when refused; `asked` tells
// whether it asked for a buffer (a refused save asks for none).
std::vector<uint8_t> Save(elfimage::elfio& image, bool& asked) {
  std::vector<char> out;
  asked = false;
  const bool saved = image.save([&](std::size_t size) {
    asked = true;
    out.resize(size);
    return out.data();
  });
  if (!saved) return {};
  return std::vector<uint8_t>(out.begin(), out.end());
}

// Writes a saved program as an executable file.
std::string WriteProgram(const TempDir& tmp, const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = tmp.path(name);
  qdpx_elf_test::WriteFile(path, bytes);
  EXPECT_EQ(RunTool("chmod 755 '" + path + "'").status, 0);
  return path;
}

// Saves an edited image. When it must be refused: checks that the save
// gave nothing and asked for no file, and returns "". Else the saved
// program's path (readelf finds nothing to say of it), "" when refused.
std::string SaveOrRefuse(elfimage::elfio& image, bool refused, const TempDir& tmp) {
  bool asked = false;
  const std::vector<uint8_t> output = Save(image, asked);
  if (refused) {
    EXPECT_TRUE(output.empty()) << "saved";
    EXPECT_FALSE(asked) << "a refused save asked for a file";
    return "";
  }
  if (output.empty()) {
    ADD_FAILURE() << "refused";
    return "";
  }
  const std::string saved = WriteProgram(tmp, "saved", output);
  EXPECT_EQ(ReadelfComplaints(saved), "");
  return saved;
}

elfimage::section& Named(elfimage::elfio& image, const char* name) {
  elfimage::section* s = image.sections[name];
  if (s == nullptr) {
    ADD_FAILURE() << "no " << name;
    return *image.sections[0];
  }
  return *s;
}

// Programs whose .bss lies right after .data and whose .tbss has the
// addresses of .data (testdata/data_then_bss_*.s): they print "0" while
// the first .bss word reads zero. An edit that would put a section over
// another in memory is refused, the input untouched and no file asked
// for; one that leaves them apart saves a program that still prints "0".
TEST(ElfImageLoaderView, ASectionChangedOverAnotherInMemoryIsRefused) {
  using Image = elfimage::elfio;
  struct Case {
    const char* what;
    std::function<void(Image&)> edit;
    const char* prints;  // saved, the program prints; nullptr: refused
  };
  const auto grow = [](Image& image, const char* name, std::size_t more) {
    elfimage::section& s = Named(image, name);
    if (s.get_type() == SHT_NOBITS) {
      s.set_size(s.get_size() + more);
    } else {
      s.set_data(std::string(s.get_data(), s.get_size()) + std::string(more, '\x5a'));
    }
  };
  const Case cases[] = {
      {".data grown over the start of .bss", [&](Image& i) { grow(i, ".data", 4); }, nullptr},
      {".data grown past all of .bss", [&](Image& i) { grow(i, ".data", 0x100); }, nullptr},
      {".bss moved onto .data",
       [](Image& i) { Named(i, ".bss").set_address(Named(i, ".data").get_address()); },
       nullptr},
      {"a section added at the addresses of .bss, in its segment",
       [](Image& i) {
         elfimage::section& over = *i.sections.add(".over");
         over.set_type(SHT_PROGBITS);
         over.set_flags(SHF_ALLOC | SHF_WRITE);
         over.set_address(Named(i, ".bss").get_address());
         over.set_data(std::string(4, '\x5a'));
         for (Elf64_Half k = 0; k < i.segments.size(); ++k) {
           elfimage::segment& g = *i.segments[k];
           if (g.get_type() == PT_LOAD && g.holds(Named(i, ".bss"))) g.add_section_index(over.get_index(), 1);
         }
       },
       nullptr},
      {".tdata grown over .tbss in the thread-local template", [&](Image& i) { grow(i, ".tdata", 4); }, nullptr},
      {".tbss moved onto .tdata in the thread-local template",
       [](Image& i) { Named(i, ".tbss").set_address(Named(i, ".tdata").get_address()); },
       nullptr},
      {".tbss made an ordinary section, over .data",
       [](Image& i) {
         elfimage::section& s = Named(i, ".tbss");
         s.set_flags(s.get_flags() & ~Elf64_Xword{SHF_TLS});
       },
       nullptr},
      // The code still reads where .bss was: .data's new bytes now.
      {".data grown, .bss moved past it",
       [&](Image& i) {
         grow(i, ".data", 4);
         elfimage::section& bss = Named(i, ".bss");
         bss.set_address(bss.get_address() + 8);
       },
       "X\n"},
      {".tbss grown over the addresses of .data and .bss", [&](Image& i) { grow(i, ".tbss", 0x100); }, "0\n"},
      {".bss grown", [&](Image& i) { grow(i, ".bss", 0x100); }, "0\n"},
      // In no segment, it lies over nothing; its end is read as 2^64 - 1
      // (a 32-bit file's ends stay below it).
      {".strtab made allocated where its end passes the top of the address space",
       [](Image& i) {
         elfimage::section& s = Named(i, ".strtab");
         s.set_flags(SHF_ALLOC);
         s.set_address(i.get_class() == ELFCLASS64 ? ~Elf64_Addr{0} - 1 : Elf64_Addr{0xfffffffe});
       },
       "0\n"},
      {".data given new bytes of its size", [&](Image& i) { grow(i, ".data", 0); }, "0\n"},
  };
  TempDir tmp;
  int checked = 0;
  for (const Arch& arch : Arches("data_then_bss")) {
    const std::string original = Fixture(std::string("data_then_bss") + arch.suffix);
    const std::vector<uint8_t> input = ReadFile(original);
    ASSERT_EQ(RunTool(arch.runner + original).text, "0\n");
    for (const Case& c : cases) {
      SCOPED_TRACE(original + ": " + c.what);
      elfimage::elfio image;
      ASSERT_TRUE(image.load(reinterpret_cast<const char*>(input.data()), input.size()));
      c.edit(image);
      const std::string saved = SaveOrRefuse(image, c.prints == nullptr, tmp);
      EXPECT_EQ(ReadFile(original), input);
      if (saved.empty()) continue;
      EXPECT_EQ(RunTool(arch.runner + saved).text, c.prints);
      ++checked;
    }
  }
  EXPECT_GE(checked, 4);

  // An object file's sections all start at 0: no loader lays them out, so
  // nothing is refused there.
  const std::vector<uint8_t> object = ReadFile(Fixture("plain.o"));
  elfimage::elfio image;
  ASSERT_TRUE(image.load(reinterpret_cast<const char*>(object.data()), object.size()));
  ASSERT_EQ(Named(image, ".data").get_address(), Named(image, ".bss").get_address());
  grow(image, ".data", 4);
  bool asked = false;
  EXPECT_FALSE(Save(image, asked).empty()) << "an object file's grown .data refused";
}

// Programs whose loader finds the program headers inside their loadable
// segment, which does not map the start of the file (testdata/
// make_inner_headers.py): a save, which writes them after the ELF header,
// is refused. A program whose first segment maps the headers alone saves
// and runs as it did, unless a segment is added (the table would grow past
// what the segment maps).
TEST(ElfImageLoaderView, ProgramHeadersStayWhereTheLoaderFindsThemOrTheSaveIsRefused) {
  struct Case {
    const char* fixture;
    bool add_segment;
    bool saved;
  };
  const Case cases[] = {
      {"inner_headers_first", false, false},
      {"inner_headers_last", false, false},
      {"inner_headers_no_phdr", false, false},
      {"headers_alone", false, true},
      {"headers_alone", true, false},
  };
  TempDir tmp;
  int checked = 0;
  for (const Arch& arch : Arches("inner_headers_first")) {
    for (const Case& c : cases) {
      const std::string original = Fixture(std::string(c.fixture) + arch.suffix);
      SCOPED_TRACE(original + (c.add_segment ? ", a segment added" : ""));
      const std::vector<uint8_t> input = ReadFile(original);
      ASSERT_EQ(ReadelfComplaints(original), "");
      ASSERT_EQ(RunTool(arch.runner + original).text, "ok\n");
      elfimage::elfio image;
      ASSERT_TRUE(image.load(reinterpret_cast<const char*>(input.data()), input.size()));
      if (c.add_segment) image.segments.add()->set_type(PT_NOTE);
      const std::string saved = SaveOrRefuse(image, !c.saved, tmp);
      EXPECT_EQ(ReadFile(original), input);
      if (saved.empty()) continue;
      EXPECT_EQ(RunTool(arch.runner + saved).text, "ok\n");
      ++checked;
    }
  }
  EXPECT_GE(checked, 1);
}

// The hexadecimal field of a line readelf prints, by its place among the
// fields from `first` (the one the line starts with) on.
uint64_t Field(const std::string& text, const std::string& first, int place) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    for (std::size_t i = 0; i + place < f.size(); ++i) {
      if (f[i] == first) return std::stoull(f[i + place], nullptr, 16);
    }
  }
  ADD_FAILURE() << "no " << first << " in " << text;
  return 0;
}

// How far into its TLS segment's file bytes readelf finds .tbss.
int64_t TbssIntoItsTemplate(const std::string& path) {
  const uint64_t tbss = Field(RunTool("readelf -SW '" + path + "'").text, ".tbss", 3);
  const uint64_t tls = Field(RunTool("readelf -lW '" + path + "'").text, "TLS", 1);
  return static_cast<int64_t>(tbss - tls);
}

// A save that changes nothing leaves .tbss where it lay in its TLS
// template (at its end, after .tdata), as readelf reads the headers, and
// eu-elflint finds nothing to say of the saved program or library.
TEST(ElfImageLoaderView, TbssKeepsItsPlaceInItsTemplateInAnUnchangedSave) {
  TempDir tmp;
  int checked = 0;
  for (const char* name : {"data_then_bss_host", "data_then_bss_host.so", "data_then_bss_armhf",
                           "data_then_bss_armhf.so", "zero_tls_host_dynamic"}) {
    const std::string original = Fixture(name);
    if (!std::filesystem::exists(original)) continue;
    SCOPED_TRACE(original);
    ASSERT_EQ(RunTool("eu-elflint --gnu-ld -q '" + original + "'").text, "");
    const std::string saved = tmp.path("saved");
    ASSERT_FALSE(qdpx_elf_test::LoadAndSave(ReadFile(original), saved).empty()) << "refused";
    EXPECT_EQ(TbssIntoItsTemplate(saved), TbssIntoItsTemplate(original));
    const qdpx_elf_test::Output lint = RunTool("eu-elflint --gnu-ld -q '" + saved + "'");
    EXPECT_EQ(lint.status, 0);
    EXPECT_EQ(lint.text, "");
    ++checked;
  }
  EXPECT_GE(checked, 3);
}

// Where the file's header says the section headers are, and how long
// each is.
std::pair<uint64_t, uint64_t> SectionTable(const std::vector<uint8_t>& file) {
  if (file[EI_CLASS] == ELFCLASS64) {
    Elf64_Ehdr eh;
    std::memcpy(&eh, file.data(), sizeof(eh));
    return {eh.e_shoff, eh.e_shentsize};
  }
  Elf32_Ehdr eh;
  std::memcpy(&eh, file.data(), sizeof(eh));
  return {eh.e_shoff, eh.e_shentsize};
}

// Sets a section's sh_offset in a little-endian file's header table.
void PokeSectionOffset(std::vector<uint8_t>& file, std::size_t index, uint64_t offset) {
  const auto [shoff, entry] = SectionTable(file);
  uint8_t* at = file.data() + shoff + index * entry;
  if (file[EI_CLASS] == ELFCLASS64) {
    std::memcpy(at + offsetof(Elf64_Shdr, sh_offset), &offset, sizeof(Elf64_Off));
  } else {
    const auto narrow = static_cast<Elf32_Off>(offset);
    std::memcpy(at + offsetof(Elf32_Shdr, sh_offset), &narrow, sizeof(narrow));
  }
}

// A save whose edits size a segment again (.data shrunk) keeps a section
// without file bytes where it lay in its segment: eu-elflint finds nothing
// to say of the saved program. One whose loaded offset lay far past its
// segment's file bytes (such an offset means nothing: a tool wrote it)
// goes where the file has got to, also when the segment moves on (a 32-bit
// offset kept at its distance would then pass 2^32), and the program saves
// and runs.
TEST(ElfImageLoaderView, SectionsWithoutFileBytesStayInTheirSegmentOrGoWhereTheFileHasGot) {
  struct Case {
    const char* what;
    bool shrink_data;
    uint64_t bss_offset;  // 0: as linked
    std::size_t grow_text;
  };
  const Case cases[] = {
      {".data shrunk", true, 0, 0},
      {".bss at an offset far past its segment", false, 0xfffffff0, 0},
      {".bss at an offset far past its segment, moved on a page by a grown .text", false, 0xfffffff0, 0x1000},
  };
  TempDir tmp;
  int checked = 0;
  for (const Arch& arch : Arches("data_then_bss")) {
    for (const Case& c : cases) {
      const std::string original = Fixture(std::string("data_then_bss") + arch.suffix);
      SCOPED_TRACE(original + ": " + c.what);
      std::vector<uint8_t> input = ReadFile(original);
      elfimage::elfio image;
      ASSERT_TRUE(image.load(reinterpret_cast<const char*>(input.data()), input.size()));
      if (c.bss_offset != 0) {
        PokeSectionOffset(input, Named(image, ".bss").get_index(), c.bss_offset);
        ASSERT_TRUE(image.load(reinterpret_cast<const char*>(input.data()), input.size()));
      }
      if (c.grow_text != 0) {
        elfimage::section& text = Named(image, ".text");
        text.set_data(std::string(text.get_data(), text.get_size()) + std::string(c.grow_text, '\x5a'));
      }
      if (c.shrink_data) {
        elfimage::section& data = Named(image, ".data");
        data.set_data(std::string(data.get_data(), data.get_size() / 2));
      }
      const std::string saved = SaveOrRefuse(image, false, tmp);
      if (saved.empty()) continue;
      if (c.bss_offset == 0) {
        const qdpx_elf_test::Output lint = RunTool("eu-elflint --gnu-ld -q '" + saved + "'");
        EXPECT_EQ(lint.status, 0);
        EXPECT_EQ(lint.text, "");
      }
      EXPECT_EQ(RunTool(arch.runner + saved).text, "0\n");
      ++checked;
    }
  }
  EXPECT_GE(checked, 3);
}

}  // namespace
