/*
 * Builds ELF32 images in memory, moves bytes between files and vectors, and runs command-line
 * tools whose output the tests compare. Each image builder gives Elf32Image one template section
 * header and a callback that writes the body, program headers first. Builders whose sections
 * differ in offset, address or name then patch the finished bytes through EditSections. The
 * builders work out file offsets themselves, so they rely on Elf32Image placing the body directly
 * after the ELF header. RunTool reports failure in its status, while the file helpers,
 * DefinedExports and TempDir's constructor throw.
 */
#include "test_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <elf.h>
#include <sys/wait.h>

#include <cstring>

#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace qdpx_elf_test {

std::string Fixture(const std::string& name) { return std::string(QDPX_FIXTURE_DIR) + "/" + name; }

std::vector<uint8_t> ReadFile(const std::string& path) {
  // Opening at the end makes tellg give the file size, hence the seek back to 0 before reading. An
  // empty file yields an empty vector rather than an error.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    throw std::runtime_error("cannot read " + path);
  }
  return bytes;
}

void WriteFile(const std::string& path, absl::Span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // This one check also covers a failed open, because writing to a stream that did not open leaves
  // it failed.
  if (!out) throw std::runtime_error("cannot write " + path);
}

namespace {

// A little-endian ELF32 image for an ARM core: the header, `body` bytes
// that `fill` writes (beginning with the `segments` program headers, when
// there are any), the section-name table, and the section headers: the
// null one, the name table's, and `count` copies of `each` under `name`.
std::vector<uint8_t> Elf32Image(Elf32_Half type, int segments, std::size_t body,
                                const std::function<void(uint8_t*)>& fill, const std::string& name, int count,
                                Elf32_Shdr each) {
  // The explicit length 11 keeps the leading NUL, which a plain C string would stop at. It also
  // fixes the offsets used below: ".shstrtab" at 1 and `name` at 11.
  const std::string names = std::string("\0.shstrtab\0", 11) + name + std::string(2, '\0');
  const std::size_t body_at = sizeof(Elf32_Ehdr);
  const std::size_t names_at = body_at + body;
  // Rounds up to a multiple of 4 for the section headers. With one program header and the name
  // ".k", the names start at 52 + 32 = 84 and take 15 bytes, so 99 becomes 100.
  const std::size_t headers_at = (names_at + names.size() + 3) & ~std::size_t{3};
  const int total = count + 2;
  // The vector starts zeroed, and that is what supplies the null section header at index 0 and the
  // padding before the table; neither is written later.
  std::vector<uint8_t> image(headers_at + std::size_t(total) * sizeof(Elf32_Shdr));
  Elf32_Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS32;
  // The header structs are copied in with the host's byte order, so this tag matches the contents
  // on a little-endian host.
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = type;
  eh.e_machine = EM_ARM;
  eh.e_version = EV_CURRENT;
  eh.e_ehsize = sizeof(Elf32_Ehdr);
  if (segments != 0) {
    eh.e_phoff = static_cast<Elf32_Off>(body_at);
    eh.e_phentsize = sizeof(Elf32_Phdr);
    eh.e_phnum = static_cast<Elf32_Half>(segments);
  }
  eh.e_shoff = static_cast<Elf32_Off>(headers_at);
  eh.e_shentsize = sizeof(Elf32_Shdr);
  // The field has 16 bits and EditSections loops by it, so `count` + 2 has to fit.
  eh.e_shnum = static_cast<Elf32_Half>(total);
  eh.e_shstrndx = 1;
  std::memcpy(image.data(), &eh, sizeof(eh));
  // The callback gets a pointer to the body alone and must stay within `body` bytes; whatever it
  // leaves untouched remains zero.
  fill(image.data() + body_at);
  std::memcpy(image.data() + names_at, names.data(), names.size());
  auto put = [&](int index, const Elf32_Shdr& sh) {
    std::memcpy(image.data() + headers_at + std::size_t(index) * sizeof(sh), &sh, sizeof(sh));
  };
  Elf32_Shdr table{};
  // Offset 1 skips the leading NUL. The table goes in slot 1 to match e_shstrndx.
  table.sh_name = 1;
  table.sh_type = SHT_STRTAB;
  table.sh_offset = static_cast<Elf32_Off>(names_at);
  table.sh_size = static_cast<Elf32_Word>(names.size());
  table.sh_addralign = 1;
  put(1, table);
  each.sh_name = 11;
  for (int i = 0; i < count; ++i) put(2 + i, each);
  return image;
}

// Rewrites the headers of the sections after the null one and the name
// table of an image made by Elf32Image: edit(i, header) for the i-th.
void EditSections(std::vector<uint8_t>& image, const std::function<void(int, Elf32_Shdr&)>& edit) {
  Elf32_Ehdr eh;
  std::memcpy(&eh, image.data(), sizeof(eh));
  // Index i counts only the copies of `each`, so header i + 2 skips the null section and the name
  // table.
  for (int i = 0; i + 2 < eh.e_shnum; ++i) {
    uint8_t* at = image.data() + eh.e_shoff + std::size_t(i + 2) * sizeof(Elf32_Shdr);
    Elf32_Shdr sh;
    std::memcpy(&sh, at, sizeof(sh));
    edit(i, sh);
    std::memcpy(at, &sh, sizeof(sh));
  }
}

}  // namespace

std::vector<uint8_t> LongSharedNamesImage(int sections, std::size_t run) {
  Elf32_Shdr sh{};
  sh.sh_type = SHT_PROGBITS;
  sh.sh_offset = sizeof(Elf32_Ehdr);
  sh.sh_size = 4;
  sh.sh_addralign = 1;
  // `run` must not be 0, since it is the divisor below. With a run of 4, section 5 gets offset 11
  // + 5 % 4 = 12 and reads as "nnn": every name ends at the same NUL.
  std::vector<uint8_t> image = Elf32Image(
      ET_REL, 0, 4, [](uint8_t* bytes) { std::memcpy(bytes, "name", 4); }, std::string(run, 'n'), sections, sh);
  // Elf32Image names them all at the run's start (offset 11).
  EditSections(image, [run](int i, Elf32_Shdr& h) { h.sh_name = static_cast<Elf32_Word>(11 + std::size_t(i) % run); });
  return image;
}

std::vector<uint8_t> ReversedOverlappingSegmentsImage(int sections, std::size_t length, std::size_t step,
                                                      uint32_t type) {
  constexpr Elf32_Addr kBase = 0x100000;
  const std::size_t phdrs = std::size_t(sections) * sizeof(Elf32_Phdr);
  const std::size_t block_at = sizeof(Elf32_Ehdr) + phdrs;
  // The last section starts (sections - 1) * step into the block and needs `length` bytes from
  // there: 3 sections of 8 bytes, 2 apart, take 12. At least one section is required.
  const std::size_t block = std::size_t(sections - 1) * step + length;
  Elf32_Shdr sh{};
  sh.sh_type = SHT_PROGBITS;
  sh.sh_flags = SHF_ALLOC;
  sh.sh_size = static_cast<Elf32_Word>(length);
  sh.sh_addralign = 1;
  std::vector<uint8_t> image = Elf32Image(
      ET_EXEC, sections, phdrs + block,
      [=](uint8_t* bytes) {
        for (int i = 0; i < sections; ++i) {
          const auto offset = static_cast<Elf32_Off>(block_at + std::size_t(i) * step);
          Elf32_Phdr ph{};
          ph.p_type = type;
          ph.p_offset = offset;
          // kBase is a multiple of p_align, so address and offset stay congruent, as a loadable
          // segment needs.
          ph.p_vaddr = ph.p_paddr = kBase + offset;
          ph.p_filesz = ph.p_memsz = static_cast<Elf32_Word>(length);
          ph.p_flags = PF_R;
          ph.p_align = 0x1000;
          // Segment i goes into slot sections - 1 - i, while the section headers stay in rising
          // order.
          std::memcpy(bytes + std::size_t(sections - 1 - i) * sizeof(ph), &ph, sizeof(ph));
        }
        for (std::size_t i = 0; i < block; ++i) bytes[phdrs + i] = static_cast<uint8_t>(i * 13 + 1);
      },
      ".overlay", sections, sh);
  // Uses the same offset formula as the program headers, so section i exactly fills the segment
  // made for it.
  EditSections(image, [=](int i, Elf32_Shdr& h) {
    h.sh_offset = static_cast<Elf32_Off>(block_at + std::size_t(i) * step);
    h.sh_addr = kBase + h.sh_offset;
  });
  return image;
}

std::vector<uint8_t> TightlyPackedAlignedImage(int sections, uint32_t align, Packed shape, uint32_t type) {
  const bool segments = shape != Packed::kSections && shape != Packed::kSectionsBetweenEmptyOnes;
  const bool reversed = shape == Packed::kSegmentsReversed || shape == Packed::kSegmentsWithoutFileBytesReversed;
  const bool fileless =
      shape == Packed::kSegmentsWithoutFileBytesReversed || shape == Packed::kSegmentsFarBeforeTheirSections;
  const bool empties = shape == Packed::kSectionsBetweenEmptyOnes;
  const std::size_t phdrs = segments ? std::size_t(sections) * sizeof(Elf32_Phdr) : 0;
  const std::size_t bytes_at = sizeof(Elf32_Ehdr) + phdrs;
  // One alignment apart: on the boundaries, which the offsets are not on,
  // or as far past them as the offsets are, counting down so that the
  // reversed list runs up by address.
  auto address = [=](int i) {
    // With 3 sections aligned to 0x1000, bytes_at is 52 + 96 = 0x94. The first form gives 0x1000,
    // 0x2000, 0x3000; the second gives 0x3094, 0x2095, 0x1096, each congruent to its offset 0x94,
    // 0x95, 0x96.
    return shape == Packed::kSegmentsOffTheirAddresses
               ? static_cast<Elf32_Addr>((std::size_t(i) + 1) * align)
               : static_cast<Elf32_Addr>((std::size_t(sections - i)) * align + bytes_at + std::size_t(i));
  };
  Elf32_Shdr sh{};
  sh.sh_type = SHT_PROGBITS;
  sh.sh_flags = segments ? SHF_ALLOC : 0;
  sh.sh_size = 1;
  sh.sh_addralign = align;
  std::vector<uint8_t> image = Elf32Image(
      segments ? ET_EXEC : ET_REL, segments ? sections : 0, phdrs + std::size_t(sections),
      [=](uint8_t* bytes) {
        for (int i = 0; segments && i < sections; ++i) {
          Elf32_Phdr ph{};
          ph.p_type = type;
          const bool far = shape == Packed::kSegmentsFarBeforeTheirSections;
          // Offset 1 falls inside the ELF header, but this shape has p_filesz 0, so the segment
          // claims no bytes there.
          ph.p_offset = static_cast<Elf32_Off>(far ? 1 : bytes_at + std::size_t(i));
          ph.p_vaddr = ph.p_paddr = address(i);
          ph.p_filesz = fileless ? 0 : 1;
          ph.p_memsz = 1;
          ph.p_flags = PF_R;
          ph.p_align = align;
          const int at = reversed ? sections - 1 - i : i;
          std::memcpy(bytes + std::size_t(at) * sizeof(ph), &ph, sizeof(ph));
        }
        for (int i = 0; i < sections; ++i) bytes[phdrs + std::size_t(i)] = static_cast<uint8_t>(i * 7 + 3);
      },
      ".tiny", empties ? 2 * sections : sections, sh);
  EditSections(image, [=](int i, Elf32_Shdr& h) {
    // Returning early leaves the empty section with the template's `align`, while the one-byte
    // sections are lowered to 1 below.
    if (empties && i % 2 == 1) {  // an empty section, at offset 0
      h.sh_offset = 0;
      h.sh_size = 0;
      return;
    }
    // Two headers share each body byte here: headers 4 and 5 are byte 2's section and the empty
    // one after it.
    const int k = empties ? i / 2 : i;
    h.sh_offset = static_cast<Elf32_Off>(bytes_at + std::size_t(k));
    if (empties) h.sh_addralign = 1;
    if (segments) h.sh_addr = address(k);
  });
  return image;
}

std::vector<uint8_t> ScrambledAlignedSectionsImage(int bits, std::size_t step) {
  const int sections = 1 << bits;
  // The body starts `step`-aligned after the header; Elf32Image puts it
  // right after the header, so it begins with the padding.
  const std::size_t pad = step - sizeof(Elf32_Ehdr) % step;
  Elf32_Shdr sh{};
  sh.sh_type = SHT_PROGBITS;
  sh.sh_size = 1;
  sh.sh_addralign = 0x10000;
  std::vector<uint8_t> image = Elf32Image(
      ET_REL, 0, pad + std::size_t(sections) * step,
      [=](uint8_t* bytes) {
        for (int i = 0; i < sections; ++i) bytes[pad + std::size_t(i) * step] = static_cast<uint8_t>(i * 7 + 3);
      },
      ".s", sections, sh);
  EditSections(image, [=](int k, Elf32_Shdr& h) {
    int i = 0;  // k with its `bits` low bits reversed
    // Bit b moves to bit bits - 1 - b. With 3 bits the headers visit positions 0, 4, 2, 6, 1, 5,
    // 3, 7.
    for (int b = 0; b < bits; ++b) i |= ((k >> b) & 1) << (bits - 1 - b);
    h.sh_offset = static_cast<Elf32_Off>(sizeof(Elf32_Ehdr) + pad + std::size_t(i) * step);
  });
  return image;
}

std::vector<uint8_t> OverlappingSectionsImage(int sections, std::size_t block) {
  Elf32_Shdr sh{};
  sh.sh_type = SHT_PROGBITS;
  sh.sh_offset = sizeof(Elf32_Ehdr);
  sh.sh_size = static_cast<Elf32_Word>(block);
  sh.sh_addralign = 1;
  // No EditSections pass follows, so all the headers stay identical and point at the same block.
  return Elf32Image(
      ET_REL, 0, block,
      [block](uint8_t* bytes) {
        for (std::size_t i = 0; i < block; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
      },
      ".overlay", sections, sh);
}

std::vector<uint8_t> NestedSegmentsImage(int sections, int segments) {
  Elf32_Shdr sh{};
  sh.sh_type = SHT_PROGBITS;
  sh.sh_flags = SHF_ALLOC;
  sh.sh_addr = 0x10000;
  sh.sh_addralign = 1;
  const std::size_t phdrs = std::size_t(segments) * sizeof(Elf32_Phdr);
  std::vector<uint8_t> image = Elf32Image(
      ET_EXEC, segments, phdrs,
      [segments](uint8_t* bytes) {
        for (int i = 0; i < segments; ++i) {
          Elf32_Phdr ph{};
          ph.p_type = PT_LOAD;
          ph.p_vaddr = ph.p_paddr = 0x10000;
          // Covers 0x10000 up to 0x20000 in memory only; p_filesz stays 0. The sections have size
          // 0 and sit at the window's first address.
          ph.p_memsz = 0x10000;
          ph.p_flags = PF_R;
          ph.p_align = 4;
          std::memcpy(bytes + std::size_t(i) * sizeof(ph), &ph, sizeof(ph));
        }
      },
      ".k", sections, sh);
  return image;
}

Output RunTool(const std::string& command) {
  Output result{-1, ""};
  // The appended redirection binds only to the last command of a list or pipeline, so a compound
  // command needs braces to have all its errors captured.
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return result;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) result.text.append(buf, n);
  const int status = pclose(p);
  // -1 stands for a tool ended by a signal as well as for a failed popen above; a command the
  // shell cannot find gives 127.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string ReadelfComplaints(const std::string& path) {
  // Only the diagnostics: the description of a large image is long.
  const Output r = RunTool("{ readelf -h -S -l -W '" + path + "' 2>&1 >/dev/null; }");
  return r.status == 0 ? r.text : "exit " + std::to_string(r.status) + ": " + r.text;
}

std::map<std::string, std::string> DefinedExports(const std::string& library) {
  std::map<std::string, std::string> out;
  const Output r = RunTool("readelf --dyn-syms -W '" + library + "'");
  if (r.status != 0) throw std::runtime_error(r.text);
  std::istringstream lines(r.text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string num, value, size, type, bind, vis, ndx, name;
    // Lines with fewer than eight fields, such as blanks and the table title, drop out here. The
    // column heading has eight, but its "Bind" fails the binding test below.
    if (!(f >> num >> value >> size >> type >> bind >> vis >> ndx >> name)) continue;
    if (num.back() != ':' || ndx == "UND" || (bind != "GLOBAL" && bind != "WEAK")) continue;
    const std::size_t at = name.find('@');
    if (ndx == "ABS" && type == "OBJECT" && at == std::string::npos) continue;  // a version definition
    // "foo@@V1" is stored as foo -> "@@V1". A name listed under several versions keeps the last
    // one read.
    out[name.substr(0, at)] = at == std::string::npos ? "" : name.substr(at);
  }
  return out;
}

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so this must be a writable array. The result points into it
  // and is copied to dir_ before the array goes away.
  char tmpl[] = "/tmp/qdpx_elf_test.XXXXXX";
  const char* d = mkdtemp(tmpl);
  if (d == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = d;
}

TempDir::~TempDir() { RunTool("rm -rf '" + dir_ + "'"); }

}  // namespace qdpx_elf_test
