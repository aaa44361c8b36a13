/*
 * Shows what a save does to a file's segments by combining readelf's text output with the raw file
 * bytes. LoadAndSave produces the saved file, and the readers then take a path together with that
 * same file's bytes, since the offsets readelf prints are used as indexes into them. One
 * comparison works on contents with the header bytes zeroed, from ReadSegments to FirstDifference.
 * The other keeps the raw bytes from MappedRaw, and MappedDifference excuses only changes inside
 * the ranges that HeaderTables reports.
 */
#include "readelf_segments.h"

#include <elf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <sstream>
#include <utility>

#include "elf_image.h"
#include "test_support.h"

namespace qdpx_elf_test {

std::vector<uint8_t> LoadAndSave(const std::vector<uint8_t>& input, const std::string& path) {
  elfimage::elfio image;
  std::vector<char> out;
  if (!image.load(reinterpret_cast<const char*>(input.data()), input.size()) || !image.save(out)) return {};
  const std::vector<uint8_t> saved(out.begin(), out.end());
  qdpx_elf_test::WriteFile(path, saved);
  // Sets the execute bits so the saved program can be run; a failure here also gives the empty
  // result.
  if (chmod(path.c_str(), 0755) != 0) return {};
  return saved;
}

bool Installed(const std::string& tool) { return RunTool("command -v " + tool).status == 0; }

namespace {

// The bytes of the file's ELF header and program-header table, which a save
// writes anew: [start, end) pairs.
std::vector<std::pair<uint64_t, uint64_t>> HeaderRanges(const std::vector<uint8_t>& bytes) {
  // 0x34 bytes is the size of an ELF32 header and 0x40 that of an ELF64 one; the checks keep the
  // fixed-offset reads below inside the buffer.
  if (bytes.size() < 0x34) return {};
  const bool wide = bytes[EI_CLASS] == ELFCLASS64, big = bytes[EI_DATA] == ELFDATA2MSB;
  // Reads an unsigned field in the file's own byte order. For the big-endian bytes 00 34, step 0
  // takes the second byte as the low one and step 1 the first, giving 0x34.
  const auto word = [&](std::size_t at, int width) {
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v |= uint64_t{bytes[at + (big ? width - 1 - i : i)]} << (8 * i);
    return v;
  };
  if (wide && bytes.size() < 0x40) return {};
  const uint64_t ehsize = word(wide ? 0x34 : 0x28, 2);
  const uint64_t phoff = wide ? word(0x20, 8) : word(0x1C, 4);
  // Entry size times entry count: three ELF64 entries of 56 bytes at offset 64 give the range [64,
  // 232).
  const uint64_t phsize = word(wide ? 0x36 : 0x2A, 2) * word(wide ? 0x38 : 0x2C, 2);
  return {{0, ehsize}, {phoff, phoff + phsize}};
}

// The file bytes at [offset, offset + size), those of the headers zero;
// "outside the file" when they are not all there.
std::string SegmentBytes(const std::vector<uint8_t>& bytes, uint64_t offset, uint64_t size) {
  // Subtracting after the first test, instead of adding offset and size, keeps a huge size from
  // wrapping around and passing.
  if (offset > bytes.size() || size > bytes.size() - offset) return "outside the file";
  std::string out(bytes.begin() + offset, bytes.begin() + offset + size);
  for (const auto& [start, end] : HeaderRanges(bytes)) {
    // Visits only the overlap of the two ranges. With headers up to 232, a segment at 0 of 256
    // bytes keeps only bytes 232 to 255; without an overlap the loop does not run.
    for (uint64_t at = std::max(start, offset); at < std::min(end, offset + size); ++at) out[at - offset] = 0;
  }
  return out;
}

}  // namespace

Segments ReadSegments(const std::string& path, const std::vector<uint8_t>& bytes) {
  Segments out;
  const qdpx_elf_test::Output r = RunTool("readelf -lW '" + path + "'");
  if (r.status != 0) out.complaints = "exit " + std::to_string(r.status) + ": ";
  std::istringstream lines(r.text);
  std::string line;
  // Tracks which part of the listing is being read, as rows are told apart mainly by their
  // indentation.
  enum { kBefore, kHeaders, kMapping } part = kBefore;
  while (std::getline(lines, line)) {
    // Tested first because warnings can turn up in any part of the output.
    if (line.rfind("readelf:", 0) == 0) {
      out.complaints += line + "\n";
    } else if (line.rfind("  Type ", 0) == 0) {
      part = kHeaders;
    } else if (line.rfind(" Section to Segment mapping:", 0) == 0) {
      // Segment rows are indented by exactly two spaces; deeper lines, such as the program
      // interpreter note, are passed over.
      part = kMapping;
    } else if (part == kHeaders && line.size() > 2 && line[2] != ' ' && line[2] != '[') {
      std::istringstream f(line);
      std::vector<std::string> t;
      for (std::string w; f >> w;) t.push_back(w);
      // Flags such as "R E" split into two words, so a row has eight or more. The words used by
      // index all stand before the flags.
      if (t.size() < 8) {
        out.headers.push_back("unread: " + line);
        continue;
      }
      std::string fields = t[0];  // t[1] is the offset
      for (std::size_t i = 2; i < t.size(); ++i) fields += " " + t[i];
      out.headers.push_back(fields);
      const uint64_t offset = std::stoull(t[1], nullptr, 16), filesz = std::stoull(t[4], nullptr, 16);
      // A PHDR segment maps the table that a save writes anew, so a fixed text stands in for its
      // bytes.
      out.contents.push_back(t[0] == "PHDR" ? "the program headers" : SegmentBytes(bytes, offset, filesz));
      out.memory_sizes.push_back(std::stoull(t[5], nullptr, 16));
      if (t[0] == "TLS") {
        out.tls.push_back(offset <= bytes.size() && filesz <= bytes.size() - offset
                              ? std::string(bytes.begin() + offset, bytes.begin() + offset + filesz)
                              : "outside the file");
      }
    } else if (part == kMapping && line.rfind("   ", 0) == 0) {
      out.mapping.push_back(line);
    }
  }
  return out;
}

// Compares contents only; header fields, mappings and complaints are left to the caller.
std::string FirstDifference(const Segments& before, const Segments& after) {
  if (before.contents.size() != after.contents.size()) return "the number of segments differs";
  for (std::size_t i = 0; i < before.contents.size(); ++i) {
    const std::string& a = before.contents[i];
    const std::string& b = after.contents[i];
    if (a == b) continue;
    // Stops at the end of the shorter string, so "abc" against "abcd" is reported as byte 3 of 3.
    const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return "segment " + std::to_string(i) + " (" + before.headers[i] + ") differs at byte " +
           std::to_string(at.first - a.begin()) + " of " + std::to_string(a.size());
  }
  return "";
}

std::vector<MappedBytes> MappedRaw(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::vector<MappedBytes> out;
  std::istringstream lines(RunTool("readelf -lW '" + path + "'").text);
  bool in_headers = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  Type ", 0) == 0) in_headers = true;
    if (line.rfind(" Section to Segment mapping:", 0) == 0) break;
    std::istringstream f(line);
    std::string type, offset, vaddr, paddr, filesz, memsz;
    // The test for 0x drops the column titles, which also have enough words to parse.
    if (!in_headers || !(f >> type >> offset >> vaddr >> paddr >> filesz >> memsz) || offset.rfind("0x", 0) != 0) {
      continue;
    }
    const uint64_t from = std::stoull(offset, nullptr, 16), size = std::stoull(filesz, nullptr, 16);
    if (from > bytes.size() || size > bytes.size() - from) {
      out.push_back({from, "outside the file"});
      continue;
    }
    std::string mapped(bytes.begin() + from, bytes.begin() + from + size);
    // With a file size of 0x10 and a memory size of 0x30, 32 zeros are added; the maximum keeps
    // the file bytes when the memory size is smaller.
    mapped.resize(std::max<uint64_t>(size, std::stoull(memsz, nullptr, 16)), '\0');
    out.push_back({from, mapped});
  }
  return out;
}

namespace {

// A number readelf -hW prints after `label`.
uint64_t HeaderField(const std::string& readelf_h, const std::string& label) {
  // Base 0 accepts decimal and 0x numbers, and parsing stops at trailing words such as "(bytes
  // into file)". A label that is not found gives 0, which makes the ranges built from it empty.
  const std::size_t at = readelf_h.find(label);
  if (at == std::string::npos) return 0;
  return std::stoull(readelf_h.substr(readelf_h.find(':', at) + 1), nullptr, 0);
}

}  // namespace

std::vector<std::pair<uint64_t, uint64_t>> HeaderTables(const std::string& path) {
  const std::string h = RunTool("readelf -hW '" + path + "'").text;
  const uint64_t phoff = HeaderField(h, "Start of program headers:");
  const uint64_t phsize = HeaderField(h, "Size of program headers:") * HeaderField(h, "Number of program headers:");
  return {{0, HeaderField(h, "Size of this header:")}, {phoff, phoff + phsize}};
}

std::string MappedDifference(const MappedBytes& before, const MappedBytes& after,
                             const std::vector<std::pair<uint64_t, uint64_t>>& headers) {
  // The ranges are offsets in the input file, so k is moved by the segment's start: offset 0x40
  // and k 8 test byte 0x48. A segment that moved gets no allowance.
  const auto rewritten = [&](uint64_t k) {
    const uint64_t at = before.offset + k;
    return before.offset == after.offset &&
           std::any_of(headers.begin(), headers.end(), [at](const auto& h) { return at >= h.first && at < h.second; });
  };
  for (std::size_t k = 0; k < before.bytes.size(); ++k) {
    // Checked before indexing, so a segment that shrank is reported and not read past its end.
    if (k >= after.bytes.size()) return "maps " + std::to_string(after.bytes.size()) + " bytes, not " + std::to_string(before.bytes.size());
    if (before.bytes[k] != after.bytes[k] && !rewritten(k)) return "maps another byte at " + std::to_string(k);
  }
  return "";
}

}  // namespace qdpx_elf_test
