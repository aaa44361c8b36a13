// Load and save of real programs and libraries changes nothing a loader or
// a debugger reads: programs built by the compilers run and print the same
// after a save, and a bounded sample of the system's and the build's ELF
// files keeps, as readelf reads them, every program-header field but the
// offset, the sections each segment maps, the thread-local template and
// every byte each segment maps, those that belong to no section included.
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <elf.h>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "elf_image.h"
#include "gtest/gtest.h"
#include "readelf_segments.h"
#include "test_support.h"

namespace {

using qdpx_elf_test::FirstDifference;
using qdpx_elf_test::Fixture;
using qdpx_elf_test::Installed;
using qdpx_elf_test::HeaderTables;
using qdpx_elf_test::LoadAndSave;
using qdpx_elf_test::MappedBytes;
using qdpx_elf_test::MappedDifference;
using qdpx_elf_test::MappedRaw;
using qdpx_elf_test::ReadFile;
using qdpx_elf_test::ReadSegments;
using qdpx_elf_test::RunTool;
using qdpx_elf_test::Segments;
using qdpx_elf_test::TempDir;

// A program among the fixtures and the command that runs it.
struct Program {
  const char* fixture;
  const char* runner;  // "" for the host
};

// Those of `programs` that are there to run: the ARM programs exist where
// the cross compiler does, and run where the emulator does.
std::vector<Program> Runnable(std::initializer_list<Program> programs) {
  std::vector<Program> out;
  for (const Program& p : programs) {
    if (std::filesystem::exists(Fixture(p.fixture)) && (*p.runner == '\0' || Installed("qemu-arm"))) out.push_back(p);
  }
  return out;
}

// The program as built ends well printing `text`; saved (at `saved`), it
// ends and prints the same.
void ExpectSameRun(const Program& p, const std::string& saved, const std::string& text) {
  const qdpx_elf_test::Output before = RunTool(p.runner + Fixture(p.fixture));
  const qdpx_elf_test::Output after = RunTool(p.runner + saved);
  EXPECT_EQ(before.status, 0) << before.text;
  EXPECT_EQ(before.text, text);
  EXPECT_EQ(after.status, before.status) << after.text;
  EXPECT_EQ(after.text, before.text);
}

// Programs whose thread-locals are all zero-initialised: their TLS
// segment has memory but no file bytes, right after it in the file come
// .init_array and .fini_array (function pointers).
TEST(ElfImageProgram, ZeroThreadLocalsStayZeroAfterASave) {
  const std::vector<Program> programs = Runnable({
      {"zero_tls_host_dynamic", ""},
      {"zero_tls_host_static", ""},
      {"zero_tls_armhf_dynamic", "qemu-arm -L / "},
      {"zero_tls_armhf_static", "qemu-arm -L / "},
  });
  TempDir tmp;
  for (const Program& p : programs) {
    SCOPED_TRACE(p.fixture);
    const std::string saved = tmp.path(p.fixture);
    ASSERT_FALSE(LoadAndSave(ReadFile(Fixture(p.fixture)), saved).empty());
    ExpectSameRun(p, saved, "0 0 0 0 0\n");
  }
  EXPECT_GE(programs.size(), 2u);
}

bool IsElf(const std::filesystem::path& p) {
  const std::string s = p.string();
  FILE* f = fopen(s.c_str(), "rb");
  if (f == nullptr) return false;
  char magic[4] = {};
  const bool elf = fread(magic, 1, 4, f) == 4 && std::memcmp(magic, "\177ELF", 4) == 0;
  fclose(f);
  return elf;
}

// Up to `want` ELF files of at most 4 MiB among the first 20,000 entries
// under `dir` (symbolic links not followed; fuzz corpora and the tests'
// hand-made fixtures, odd or hostile by design, left out), evenly spread
// over their sorted paths, so every run over the same files takes the same
// ones.
std::vector<std::string> SampleElfFiles(const std::string& dir, std::size_t want) {
  namespace fs = std::filesystem;
  std::vector<std::string> all;
  std::error_code ec;
  std::size_t looked = 0;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end && looked < 20000; it.increment(ec), ++looked) {
    std::error_code e;
    const std::string name = it->path().filename().string();
    const std::string ext = it->path().extension().string();
    if (it->is_directory(e) &&
        (name == "corpus" || name == "fixtures" || name == "elf_fixtures" || ext == ".found" || ext == ".seeds")) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(e) || it->is_symlink(e) || it->file_size(e) > (4u << 20) || e) continue;
    if (IsElf(it->path())) all.push_back(it->path().string());
  }
  std::sort(all.begin(), all.end());
  if (all.size() <= want) return all;
  std::vector<std::string> picked;
  for (std::size_t i = 0; i < want; ++i) picked.push_back(all[i * all.size() / want]);
  return picked;
}

// The system's programs and libraries (of the host, and of 32-bit ARM where
// its libraries are installed) and this build's own outputs.
TEST(ElfImageProgram, RealFilesKeepEverySegmentAsReadelfReadsIt) {
  struct Source {
    const char* dir;
    std::size_t want;
  };
  const Source sources[] = {
      {"/usr/bin", 60},
      {"/usr/lib/x86_64-linux-gnu", 60},
      {"/usr/lib/arm-linux-gnueabihf", 40},
      // What the build makes, not what tests leave in the tree while they
      // run beside this one: the TA images and the toolchain's libraries
      // and programs.
      {QDPX_BUILD_DIR "/rom", 15},
      {QDPX_BUILD_DIR "/external", 25},
  };
  TempDir tmp;
  const std::string saved = tmp.path("saved");
  std::size_t checked = 0, with_tls = 0;
  for (const Source& source : sources) {
    for (const std::string& path : SampleElfFiles(source.dir, source.want)) {
      SCOPED_TRACE(path);
      const std::vector<uint8_t> input = ReadFile(path);
      const Segments before = ReadSegments(path, input);
      if (!before.complaints.empty()) continue;  // readelf cannot vouch for it
      const std::vector<uint8_t> output = LoadAndSave(input, saved);
      if (output.empty()) {
        ADD_FAILURE() << "not saved";
        continue;
      }
      const Segments after = ReadSegments(saved, output);
      EXPECT_EQ(after.complaints, "");
      EXPECT_EQ(after.headers, before.headers);
      EXPECT_EQ(after.mapping, before.mapping);
      EXPECT_EQ(after.tls, before.tls);
      EXPECT_EQ(FirstDifference(before, after), "");
      ++checked;
      with_tls += before.tls.empty() ? 0 : 1;
    }
  }
  // The system and the build always hold this many; a sample that found
  // none would prove nothing.
  EXPECT_GE(checked, 100u);
  EXPECT_GE(with_tls, 1u);
  std::printf("%zu files checked, %zu with a TLS segment\n", checked, with_tls);
}

// Programs of one loadable segment whose section headers were cut off (made
// by the assembler and linker): the segment holds no section, yet all it
// maps is the program. Saved, it maps the same bytes, runs and prints what
// it printed, and a save of the saved file is that file. With a segment
// added, the headers would grow over the code: the save is refused.
TEST(ElfImageProgram, AProgramWithoutSectionsKeepsItsCode) {
  const std::vector<Program> programs = Runnable({{"sectionless_host", ""}, {"sectionless_armhf", "qemu-arm "}});
  TempDir tmp;
  for (const Program& p : programs) {
    SCOPED_TRACE(p.fixture);
    const std::string original = Fixture(p.fixture);
    const std::vector<uint8_t> input = ReadFile(original);
    ASSERT_NE(RunTool("readelf -SW '" + original + "'").text.find("There are no sections"), std::string::npos);
    const Segments before = ReadSegments(original, input);
    ASSERT_EQ(before.complaints, "");
    ASSERT_EQ(before.headers.size(), 1u);
    const std::string saved = tmp.path(p.fixture);
    const std::vector<uint8_t> output = LoadAndSave(input, saved);
    ASSERT_FALSE(output.empty()) << "not saved";
    const Segments after = ReadSegments(saved, output);
    EXPECT_EQ(after.complaints, "");
    EXPECT_EQ(after.headers, before.headers);
    EXPECT_EQ(FirstDifference(before, after), "");
    ExpectSameRun(p, saved, "ok\n");
    EXPECT_TRUE(LoadAndSave(output, tmp.path("again")) == output) << "a save of the save differs";

    elfimage::elfio image;
    ASSERT_TRUE(image.load(reinterpret_cast<const char*>(input.data()), input.size()));
    image.segments.add()->set_type(PT_NOTE);
    std::vector<char> grown;
    EXPECT_FALSE(image.save(grown)) << "a program header written over the code";
  }
  EXPECT_GE(programs.size(), 1u);
}

// Programs of one segment that read zeros it maps in bytes of no section
// (testdata/make_late_headers.py writes them around code binutils built):
// after the ELF header, where a save puts its program headers when the
// program's lie at the end of the file, or puts a second one when a
// segment is added; and past the name table, where it goes when it grows.
// They print "hi" when every such byte is zero. A save is refused, or
// every byte the segment mapped is the byte it was (the ELF header and
// the program headers, where the input had them, aside: a save writes
// them anew to describe the file) and the program prints "hi". A plain
// save of a program whose headers already lie where a save puts them is
// not refused.
TEST(ElfImageProgram, ZerosASegmentMapsAreNeverWrittenOver) {
  enum Edit { kNone, kAddSegment, kNameSection, kSectionOverZeros, kCodeAgain };
  struct Case {
    const char* what;
    const char* fixture;  // the architecture's suffix appended
    Edit edit;
    bool must_save;
  };
  const Case cases[] = {
      {"headers at the end, no section headers: a plain save", "late_headers", kNone, false},
      {"headers at the end, with section headers: a plain save", "late_headers_sections", kNone, false},
      {"headers at the end: a section named, the name table grows over zeros", "late_headers_sections", kNameSection,
       false},
      {"headers after the ELF header: a plain save", "early_headers_sections", kNone, true},
      {"headers after the ELF header: a segment added, a header over zeros", "early_headers_sections", kAddSegment,
       false},
      {"headers after the ELF header: a section named, the name table grows over zeros", "early_headers_sections",
       kNameSection, false},
      {"headers after the ELF header: a section added over the last zeros past the name table",
       "early_headers_sections", kSectionOverZeros, false},
      // The segment is sized again; the section headers still go past all
      // it keeps, the bytes of no section after the name table too.
      {"headers after the ELF header: the code given its own bytes again", "early_headers_sections", kCodeAgain,
       true},
  };
  TempDir tmp;
  int checked = 0;
  for (const Program& arch : Runnable({{"late_headers_host", ""}, {"late_headers_armhf", "qemu-arm "}})) {
    const std::string suffix = std::string(arch.fixture).substr(std::string("late_headers").size());
    for (const Case& c : cases) {
      const Program p{nullptr, arch.runner};
      const std::string original = Fixture(c.fixture + suffix);
      SCOPED_TRACE(original + ": " + c.what);
      const std::vector<uint8_t> input = ReadFile(original);
      const std::vector<std::pair<uint64_t, uint64_t>> headers = HeaderTables(original);
      const std::vector<MappedBytes> before = MappedRaw(original, input);
      ASSERT_EQ(before.size(), 1u);
      const qdpx_elf_test::Output ran = RunTool(p.runner + original);
      ASSERT_EQ(ran.text, "hi\n") << "the zeros are there to read";

      elfimage::elfio image;
      ASSERT_TRUE(image.load(reinterpret_cast<const char*>(input.data()), input.size()));
      if (c.edit == kAddSegment) image.segments.add()->set_type(PT_NOTE);
      if (c.edit == kNameSection) image.sections.add(".added");
      if (c.edit == kCodeAgain) {
        elfimage::section* code = image.sections[".text"];
        ASSERT_NE(code, nullptr);
        code->set_data(std::string(code->get_data(), code->get_size()));
      }
      if (c.edit == kSectionOverZeros) {
        // Its bytes end where the zeros do, past what the name table
        // takes with its name.
        const elfimage::section* names = image.sections[".shstrtab"];
        ASSERT_NE(names, nullptr);
        std::size_t zeros_end = names->get_offset() + names->get_size();
        while (zeros_end < input.size() && input[zeros_end] == 0) ++zeros_end;
        elfimage::section* s = image.sections.add(".added");
        s->set_type(SHT_PROGBITS);
        s->set_flags(SHF_ALLOC);
        s->set_address(image.segments[0]->get_virtual_address() + zeros_end - 4);
        s->set_data(std::string(4, 'X'));
        image.segments[0]->add_section_index(s->get_index(), 1);
      }
      std::vector<char> out;
      if (!image.save(out)) {
        EXPECT_FALSE(c.must_save) << "refused";
        continue;
      }
      const std::string saved = tmp.path("saved");
      const std::vector<uint8_t> output(out.begin(), out.end());
      qdpx_elf_test::WriteFile(saved, output);
      ASSERT_EQ(chmod(saved.c_str(), 0755), 0);
      const std::vector<MappedBytes> after = MappedRaw(saved, output);
      ASSERT_EQ(after.size(), 1u);
      EXPECT_EQ(MappedDifference(before[0], after[0], headers), "");
      EXPECT_EQ(RunTool(p.runner + saved).text, "hi\n");
      ++checked;
    }
  }
  EXPECT_GE(checked, 1);
}

// What a binary-patching tool leaves in a 64-bit little-endian file: a
// pattern in every byte a loadable segment maps that belongs to no section
// (filler between sections), and the first loadable segment grown by up to
// 64 bytes of the free file and memory after it, the pattern there too
// (bytes past its last section). The number of bytes patched; 0 when the
// file is not of that kind or has no such bytes. `grown_index` is set to
// the index of the segment grown.
std::size_t PatchFiller(std::vector<uint8_t>& bytes, std::size_t* grown_index = nullptr) {
  if (bytes.size() < sizeof(Elf64_Ehdr) || bytes[EI_CLASS] != ELFCLASS64 || bytes[EI_DATA] != ELFDATA2LSB) return 0;
  Elf64_Ehdr eh;
  std::memcpy(&eh, bytes.data(), sizeof(eh));
  if (eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_shentsize != sizeof(Elf64_Shdr) ||
      eh.e_phoff + eh.e_phnum * sizeof(Elf64_Phdr) > bytes.size() ||
      eh.e_shoff + eh.e_shnum * sizeof(Elf64_Shdr) > bytes.size()) {
    return 0;
  }
  std::vector<bool> taken(bytes.size(), false);  // by a header or a section
  const auto take = [&](uint64_t from, uint64_t size) {
    for (uint64_t at = from; at < from + size && at < bytes.size(); ++at) taken[at] = true;
  };
  take(0, sizeof(eh));
  take(eh.e_phoff, eh.e_phnum * sizeof(Elf64_Phdr));
  take(eh.e_shoff, eh.e_shnum * sizeof(Elf64_Shdr));
  for (std::size_t i = 1; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, bytes.data() + eh.e_shoff + i * sizeof(sh), sizeof(sh));
    if (sh.sh_type != SHT_NOBITS) take(sh.sh_offset, sh.sh_size);
  }
  std::vector<Elf64_Phdr> phdrs(eh.e_phnum);
  std::memcpy(phdrs.data(), bytes.data() + eh.e_phoff, phdrs.size() * sizeof(Elf64_Phdr));
  const auto mark = [&](uint64_t at) { bytes[at] = static_cast<uint8_t>(0xA5 ^ (at * 7)); };
  std::size_t patched = 0;
  bool grown = false;
  for (Elf64_Phdr& ph : phdrs) {
    if (ph.p_type != PT_LOAD || ph.p_offset + ph.p_filesz > bytes.size()) continue;
    for (uint64_t at = ph.p_offset; at < ph.p_offset + ph.p_filesz; ++at) {
      if (!taken[at]) mark(at), ++patched;
    }
    if (grown || ph.p_memsz != ph.p_filesz) continue;
    // Free after it in the file, and in memory up to the next page.
    uint64_t more = 0;
    const uint64_t end = ph.p_offset + ph.p_filesz;
    const uint64_t page_left = (0x1000 - (ph.p_vaddr + ph.p_memsz) % 0x1000) % 0x1000;
    while (more < 64 && more < page_left && end + more < bytes.size() && !taken[end + more]) ++more;
    bool inside_other = false;
    for (const Elf64_Phdr& other : phdrs) {
      if (&other != &ph && other.p_filesz != 0 && other.p_offset < end + more && end < other.p_offset + other.p_filesz) {
        inside_other = true;
      }
    }
    if (more == 0 || inside_other) continue;
    for (uint64_t at = end; at < end + more; ++at) mark(at), ++patched;
    ph.p_filesz += more;
    ph.p_memsz += more;
    grown = true;
    if (grown_index != nullptr) *grown_index = &ph - phdrs.data();
  }
  std::memcpy(bytes.data() + eh.e_phoff, phdrs.data(), phdrs.size() * sizeof(Elf64_Phdr));
  return grown ? patched : 0;
}

// A program gcc built, then the system's libraries of a bounded sample.
std::vector<std::string> ProgramAndLibraries() {
  std::vector<std::string> inputs = {Fixture("zero_tls_host_dynamic")};
  for (const std::string& path : SampleElfFiles("/usr/lib/x86_64-linux-gnu", 20)) {
    if (path.find(".so") != std::string::npos) inputs.push_back(path);
  }
  return inputs;
}

// A program gcc built and a system library, patched as above: a save keeps
// every byte each segment maps, the patched ones included.
TEST(ElfImageProgram, BytesOfNoSectionKeepTheirValues) {
  TempDir tmp;
  int checked = 0;
  for (const std::string& original : ProgramAndLibraries()) {
    SCOPED_TRACE(original);
    std::vector<uint8_t> input = ReadFile(original);
    const std::size_t patched = PatchFiller(input);
    if (patched == 0) continue;
    const std::string path = tmp.path("patched");
    qdpx_elf_test::WriteFile(path, input);
    const Segments before = ReadSegments(path, input);
    ASSERT_EQ(before.complaints, "");
    const std::string saved = tmp.path("saved");
    const std::vector<uint8_t> output = LoadAndSave(input, saved);
    ASSERT_FALSE(output.empty()) << "not saved";
    const Segments after = ReadSegments(saved, output);
    EXPECT_EQ(after.headers, before.headers);
    EXPECT_EQ(FirstDifference(before, after), "") << patched << " bytes patched";
    ++checked;
    if (checked == 4) break;
  }
  // The program and at least one library.
  EXPECT_GE(checked, 2);
}

// The sections with file bytes that a 64-bit little-endian file's segment
// `index` maps, by offset: (offset, section index).
std::vector<std::pair<uint64_t, std::size_t>> SectionsOf(const std::vector<uint8_t>& bytes, std::size_t index) {
  Elf64_Ehdr eh;
  std::memcpy(&eh, bytes.data(), sizeof(eh));
  Elf64_Phdr ph;
  std::memcpy(&ph, bytes.data() + eh.e_phoff + index * sizeof(ph), sizeof(ph));
  std::vector<std::pair<uint64_t, std::size_t>> out;
  for (std::size_t i = 1; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, bytes.data() + eh.e_shoff + i * sizeof(sh), sizeof(sh));
    if (sh.sh_type == SHT_NOBITS || sh.sh_size == 0 || sh.sh_offset < ph.p_offset ||
        sh.sh_offset + sh.sh_size > ph.p_offset + ph.p_filesz) {
      continue;
    }
    out.emplace_back(sh.sh_offset, i);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A section of a loadable segment changed, in a program gcc built and a
// system library, with and without filler patched in as above: the bytes
// of no section the segment maps keep their values, or the save is
// refused when the new layout would cover one that is not zero with a
// section's bytes or with a section of memory only. The expected file is
// the input with the new contents written over the section (zeros where
// it shrank, the segment's sizes grown with it).
TEST(ElfImageProgram, BytesOfNoSectionInAChangedSegmentAreKeptOrTheSaveIsRefused) {
  enum Edit { kSameSize, kShrink, kGrow, kNoBits };
  struct Case {
    const char* what;
    bool filler;  // patched as above
    bool last;    // the segment's last section, else the one before it
    Edit edit;
    bool saved;
  };
  const Case cases[] = {
      {"the section before the last given new bytes of its size", true, false, kSameSize, true},
      {"the section before the last shrunk, filler after it", true, false, kShrink, true},
      {"the last section shrunk, filler past it", true, true, kShrink, true},
      {"the last section grown over filler", true, true, kGrow, false},
      {"the last section turned into memory only, filler past it", true, true, kNoBits, false},
      {"the last section grown, nothing past it", false, true, kGrow, true},
  };
  TempDir tmp;
  int files = 0;
  for (const std::string& original : ProgramAndLibraries()) {
    SCOPED_TRACE(original);
    const std::vector<uint8_t> plain = ReadFile(original);
    std::vector<uint8_t> patched = plain;
    std::size_t seg = 0;
    if (PatchFiller(patched, &seg) == 0) continue;
    const auto sections = SectionsOf(plain, seg);
    if (sections.size() < 2) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<uint8_t> input = c.filler ? patched : plain;
      const auto [offset, index] = sections[sections.size() - (c.last ? 1 : 2)];
      elfimage::elfio image;
      ASSERT_TRUE(image.load(reinterpret_cast<const char*>(input.data()), input.size()));
      elfimage::section& s = *image.sections[index];
      const std::size_t old_size = s.get_size();
      const std::size_t new_size = c.edit == kShrink ? old_size / 2 : c.edit == kGrow ? old_size + 8 : old_size;
      std::string contents(new_size, '\0');
      if (c.edit == kNoBits) {
        s.set_type(SHT_NOBITS);
      } else {
        for (std::size_t i = 0; i < new_size; ++i) contents[i] = static_cast<char>(0x5A ^ (i * 13) ^ input[offset + i % old_size]);
        s.set_data(contents);
      }
      std::vector<char> out;
      const bool saved = image.save(out);
      ASSERT_EQ(saved, c.saved);
      if (!saved) continue;
      // The image saved describes the file written: saved again, the same.
      std::vector<char> again;
      ASSERT_TRUE(image.save(again));
      EXPECT_TRUE(again == out);
      // What the save should give.
      std::vector<uint8_t> expected = input;
      if (offset + new_size > expected.size()) expected.resize(offset + new_size);
      std::memset(expected.data() + offset, 0, old_size);
      std::memcpy(expected.data() + offset, contents.data(), new_size);
      if (new_size > old_size) {
        Elf64_Ehdr eh;
        std::memcpy(&eh, expected.data(), sizeof(eh));
        Elf64_Phdr ph;
        std::memcpy(&ph, expected.data() + eh.e_phoff + seg * sizeof(ph), sizeof(ph));
        ph.p_filesz += new_size - old_size;
        ph.p_memsz = std::max<uint64_t>(ph.p_memsz, ph.p_filesz);
        std::memcpy(expected.data() + eh.e_phoff + seg * sizeof(ph), &ph, sizeof(ph));
      }
      const std::string expected_path = tmp.path("expected"), saved_path = tmp.path("saved");
      qdpx_elf_test::WriteFile(expected_path, expected);
      const std::vector<uint8_t> output(out.begin(), out.end());
      qdpx_elf_test::WriteFile(saved_path, output);
      const Segments want = ReadSegments(expected_path, expected);
      const Segments got = ReadSegments(saved_path, output);
      EXPECT_EQ(got.complaints, "");
      EXPECT_EQ(got.headers, want.headers);
      EXPECT_EQ(FirstDifference(want, got), "");
    }
    if (++files == 2) break;
  }
  // The program and a library.
  EXPECT_EQ(files, 2);
}

}  // namespace
