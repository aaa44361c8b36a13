/*
 * Moves the debug members of an ELF object to and from section bytes, through a table that ties
 * each section name to a decode and an encode function. Decoding answers false for bytes that do
 * not parse, encoding answers false for a member that is not set. Single values and maps are coded
 * as one value, while record lists fill their section to its end.
 */
#include "debug_sections.h"

#include <utility>

#include "prime_lib/io/mem_reader.h"
#include "prime_lib/io/mem_writer.h"
#include "prime_lib/serialize/binary_decoder.h"
#include "prime_lib/serialize/binary_encoder.h"
#include "qdpx_elf/debug_records_codec.h"

namespace qdpx_elf_sections {
namespace {

using prime_lib::io::MemReader;
using prime_lib::io::MemWriter;
using Decoder = prime_lib::serialize::binary::Decoder<MemReader>;
using Encoder = prime_lib::serialize::binary::Encoder<MemWriter>;

// One value at the start of the section; bytes after it are ignored.
template <typename T>
bool DecodeValue(absl::Span<const uint8_t> bytes, absl::optional<T>& out) {
  MemReader reader(bytes);
  Decoder dec(reader);
  auto v = dec.decode<T>();
  if (v.isErr()) return false;
  // Assigned only after a successful decode, so a failure leaves the member as it was.
  out = std::move(v).getOk();
  return true;
}

// Records back to back up to the end of the section.
template <typename T>
bool DecodeToEnd(absl::Span<const uint8_t> bytes, absl::optional<std::vector<T>>& out) {
  MemReader reader(bytes);
  Decoder dec(reader);
  auto v = dec.readToEnd<T>();
  if (v.isErr()) return false;
  out = std::move(v).getOk();
  return true;
}

template <typename T>
bool EncodeValue(const absl::optional<T>& v, std::vector<uint8_t>& bytes) {
  // False means there is nothing to write, not an error; bytes is then untouched.
  if (!v.has_value()) return false;
  MemWriter writer(bytes);
  Encoder enc(writer);
  (void)enc.encode(*v);  // encoding into memory cannot fail
  return true;
}

template <typename T>
bool EncodeToEnd(const absl::optional<std::vector<T>>& v, std::vector<uint8_t>& bytes) {
  // Tests whether the list is set, not whether it has records: a set but empty list still answers
  // true.
  if (!v.has_value()) return false;
  MemWriter writer(bytes);
  Encoder enc(writer);
  (void)enc.emitToEnd(*v);
  return true;
}

}  // namespace

// Both functions of an entry must use the same member and the same form, value or to-end, or a
// saved section would not read back. The lambdas capture nothing, so they convert to plain
// function pointers. A new entry also needs the array bound raised: an initializer too many does
// not compile, and one too few leaves an empty entry at the end.
const DebugSection kDebugSections[9] = {
    {".qdpx.dbg.id", [](absl::Span<const uint8_t> b, ELF& e) { return DecodeValue(b, e.id); },
     [](const ELF& e, std::vector<uint8_t>& b) { return EncodeValue(e.id, b); }},
    {".qdpx.dbg.spill", [](absl::Span<const uint8_t> b, ELF& e) { return DecodeToEnd(b, e.spill); },
     [](const ELF& e, std::vector<uint8_t>& b) { return EncodeToEnd(e.spill, b); }},
    {".qdpx.dbg.swp", [](absl::Span<const uint8_t> b, ELF& e) { return DecodeToEnd(b, e.swp); },
     [](const ELF& e, std::vector<uint8_t>& b) { return EncodeToEnd(e.swp, b); }},
    {".qdpx.dbg.cfg", [](absl::Span<const uint8_t> b, ELF& e) { return DecodeToEnd(b, e.cfg); },
     [](const ELF& e, std::vector<uint8_t>& b) { return EncodeToEnd(e.cfg, b); }},
    {".qdpx.dbg.src", [](absl::Span<const uint8_t> b, ELF& e) { return DecodeValue(b, e.src); },
     [](const ELF& e, std::vector<uint8_t>& b) { return EncodeValue(e.src, b); }},
    {".qdpx.dbg.sym", [](absl::Span<const uint8_t> b, ELF& e) { return DecodeValue(b, e.sym); },
     [](const ELF& e, std::vector<uint8_t>& b) { return EncodeValue(e.sym, b); }},
    {".qdpx.dbg.pmsize", [](absl::Span<const uint8_t> b, ELF& e) { return DecodeValue(b, e.pmSize); },
     [](const ELF& e, std::vector<uint8_t>& b) { return EncodeValue(e.pmSize, b); }},
    {".qdpx.dbg.verifyinfo", [](absl::Span<const uint8_t> b, ELF& e) { return DecodeValue(b, e.verifyInfo); },
     [](const ELF& e, std::vector<uint8_t>& b) { return EncodeValue(e.verifyInfo, b); }},
    {".qdpx.dbg.latency", [](absl::Span<const uint8_t> b, ELF& e) { return DecodeToEnd(b, e.latency); },
     [](const ELF& e, std::vector<uint8_t>& b) { return EncodeToEnd(e.latency, b); }},
};

}  // namespace qdpx_elf_sections
