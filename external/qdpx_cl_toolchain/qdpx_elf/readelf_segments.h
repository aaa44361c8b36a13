// Reading back what a save wrote, with readelf: each segment's header
// fields, sections and the bytes it maps, to compare a file before and
// after a save.
#ifndef QDPX_ELF_READELF_SEGMENTS_H_
#define QDPX_ELF_READELF_SEGMENTS_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qdpx_elf_test {

// Loads `input` and saves it to `path` (executable); the saved bytes, or
// nothing when either fails.
std::vector<uint8_t> LoadAndSave(const std::vector<uint8_t>& input, const std::string& path);

bool Installed(const std::string& tool);

// What readelf says of a file's segments, offsets left out.
struct Segments {
  std::vector<std::string> headers;  // type, addresses, sizes, flags, alignment
  std::vector<std::string> mapping;  // the sections of each segment
  std::vector<std::string> tls;      // the bytes of each TLS template
  // The file bytes each segment maps, the ELF header and program headers
  // (rewritten by a save; their fields are compared above) as zeros.
  std::vector<std::string> contents;
  std::vector<uint64_t> memory_sizes;
  std::string complaints;            // readelf's warnings and errors
};

// `bytes` are the file's contents.
Segments ReadSegments(const std::string& path, const std::vector<uint8_t>& bytes);

// Where the segments' bytes first differ, "" when they are all the same.
std::string FirstDifference(const Segments& before, const Segments& after);

// What one segment maps, as readelf reads its offset and sizes: every file
// byte as the file has it (headers and zeros included), then zeros up to
// its memory size.
struct MappedBytes {
  uint64_t offset;
  std::string bytes;
};
std::vector<MappedBytes> MappedRaw(const std::string& path, const std::vector<uint8_t>& bytes);

// The ELF header and the program-header table of a file, as readelf -h
// reads them: [start, end) pairs.
std::vector<std::pair<uint64_t, uint64_t>> HeaderTables(const std::string& path);

// Where a segment saved maps a byte other than it mapped, "" when none:
// past what it mapped is new (a grown segment), and a byte of `headers`
// (the input's) read at the same offset of both files is a header the save
// wrote anew in its place.
std::string MappedDifference(const MappedBytes& before, const MappedBytes& after,
                             const std::vector<std::pair<uint64_t, uint64_t>>& headers);

}  // namespace qdpx_elf_test

#endif  // QDPX_ELF_READELF_SEGMENTS_H_
