// Files, fixtures and outside tools for the tests of this library.
#ifndef QDPX_ELF_TEST_SUPPORT_H_
#define QDPX_ELF_TEST_SUPPORT_H_

#include <elf.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "absl/types/span.h"

namespace qdpx_elf_test {

std::string Fixture(const std::string& name);
std::vector<uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, absl::Span<const uint8_t> bytes);

struct Output {
  int status;
  std::string text;  // standard output and standard error together
};
// Runs a command line built by the test from its own paths.
Output RunTool(const std::string& command);

// What readelf says against an image file it describes in full (headers,
// sections, segments): its warnings and errors, and its exit status when
// that is not 0; empty when it reads the file cleanly.
std::string ReadelfComplaints(const std::string& path);

// The symbols a shared library defines and exports, as readelf lists
// them: name -> "@@VERSION" (or "" when unversioned). Version definitions
// themselves are left out.
std::map<std::string, std::string> DefinedExports(const std::string& library);

// A little-endian ELF32 relocatable image whose `sections` section headers
// (besides the null one and the name table) all name the same block of
// `block` bytes, as a linker script that overlays sections may produce.
std::vector<uint8_t> OverlappingSectionsImage(int sections, std::size_t block);

// A little-endian ELF32 executable of headers only: `sections` empty
// allocated sections at one address and `segments` loadable segments that
// each cover all of them, so every section lies in every segment.
std::vector<uint8_t> NestedSegmentsImage(int sections, int segments);

// A little-endian ELF32 relocatable image of `sections` four-byte sections
// whose names all lie in one run of `run` bytes without a NUL in the
// section-name table, each starting one byte further into it.
std::vector<uint8_t> LongSharedNamesImage(int sections, std::size_t run);

// A little-endian ELF32 executable of `sections` allocated sections of
// `length` bytes, each `step` bytes further into one block (so they
// overlap), each alone in a segment of `type`; the segments are listed in
// the reverse order of their offsets and addresses.
std::vector<uint8_t> ReversedOverlappingSegmentsImage(int sections, std::size_t length, std::size_t step,
                                                      uint32_t type);

// A little-endian ELF32 image of `sections` one-byte sections laid out
// back to back, each claiming an alignment of `align`: relocatable
// (kSections), or an executable with each section alone in a loadable
// segment that claims the same alignment, either at an address its offset
// is not congruent to (kSegmentsOffTheirAddresses) or at one it is, the
// segments listed in the reverse order of their offsets (kSegmentsReversed),
// the same without file bytes (p_filesz 0: kSegmentsWithoutFileBytesReversed),
// or without file bytes and all at offset 1, far before their sections
// (kSegmentsFarBeforeTheirSections). kSectionsBetweenEmptyOnes is
// relocatable: each one-byte section (alignment 1) is followed by an empty
// one at offset 0 that claims `align`.
enum class Packed {
  kSections,
  kSegmentsOffTheirAddresses,
  kSegmentsReversed,
  kSegmentsWithoutFileBytesReversed,
  kSegmentsFarBeforeTheirSections,
  kSectionsBetweenEmptyOnes,
};
// Segments are of `type`.
std::vector<uint8_t> TightlyPackedAlignedImage(int sections, uint32_t align, Packed shape, uint32_t type = PT_LOAD);

// A little-endian ELF32 relocatable image of 2^`bits` one-byte sections,
// one at the start of every `step` bytes of a body that starts at an offset
// aligned to `step`, each claiming 64 KiB alignment, listed in the
// bit-reversed order of their offsets: every offset is as aligned as the
// step makes it, but no two in a row are neighbours.
std::vector<uint8_t> ScrambledAlignedSectionsImage(int bits, std::size_t step);

// A directory removed with its files at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

}  // namespace qdpx_elf_test

#endif  // QDPX_ELF_TEST_SUPPORT_H_
