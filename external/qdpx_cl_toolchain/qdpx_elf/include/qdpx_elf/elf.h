// A vision-processor kernel image: an ELF image plus the kernel's debug
// information decoded from its .qdpx.dbg.* sections, the strings of
// .comment and a view of .text.
#ifndef QDPX_ELF_ELF_H_
#define QDPX_ELF_ELF_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "absl/strings/string_view.h"
#include "absl/types/optional.h"
#include "absl/types/span.h"
#include "prime_lib/fixed_vector.h"
#include "qdpx_elf/debug_records.h"

namespace qdpx_elf {

class ELF {
 public:
  struct Impl;

  using SrcMap = std::unordered_map<std::string, std::vector<std::string>>;
  using SymMap = std::unordered_map<std::string, SymbolAddr>;

  // An empty ELF32 little-endian image; every optional member empty.
  ELF();
  ~ELF();
  ELF(ELF&&) noexcept;
  ELF& operator=(ELF&&) noexcept;
  ELF(const ELF&) = delete;
  ELF& operator=(const ELF&) = delete;

  // No result for input that is not a well-formed image or whose debug
  // sections do not decode.
  static absl::optional<ELF> load(absl::Span<const uint8_t> image);
  // The same for an image whose buffer the object takes over instead of
  // copying it (released when the load fails).
  static absl::optional<ELF> load(prime_lib::FixedVector<uint8_t>&& image);

  // Writes the set debug members into their sections, then the whole image
  // into a malloc-backed buffer (contents that sections share written
  // once); no result when the image cannot be written (also when a debug
  // section's name is that of the section-name table).
  absl::optional<prime_lib::FixedVector<uint8_t>> save();

  uint16_t getMachine() const;
  void setMachine(uint16_t machine);
  uint16_t getType() const;
  void setType(uint16_t type);
  uint64_t getEntry() const;
  void setEntry(uint64_t entry);
  uint32_t getTextAddr() const;

  bool hasSection(absl::string_view name) const;
  // The section's file contents (empty for absent and SHT_NOBITS sections);
  // valid until that section's contents are replaced or the object dies.
  absl::Span<const uint8_t> getSection(absl::string_view name) const;
  uint64_t getSectionSize(absl::string_view name) const;
  std::vector<std::string> getSectionNames() const;

  // These three throw std::invalid_argument, changing nothing, when the
  // named section is the image's section-name table.
  void setSection(absl::string_view name, absl::Span<const uint8_t> bytes);
  void setText(absl::Span<const uint8_t> bytes, uint64_t alignment);
  void setCommentInfo(const std::vector<absl::string_view>& strings);
  void setVerifyInfo(std::string info);

 private:
  // Decodes the debug sections and sets the views of a loaded image.
  bool decodeSections();
  void refreshViews(absl::string_view name);

  std::unique_ptr<Impl> impl_;

 public:
  absl::optional<DebugInfoID> id;
  absl::optional<SpillInfo> spill;
  absl::optional<SWPInfo> swp;
  absl::optional<ControlFlowGraph> cfg;
  absl::optional<SrcMap> src;
  absl::optional<SymMap> sym;
  absl::optional<uint32_t> pmSize;
  absl::optional<std::string> verifyInfo;
  absl::optional<LatencyInfo> latency;
  absl::optional<std::vector<absl::string_view>> commentList;  // views into .comment
  absl::optional<absl::Span<const uint8_t>> textView;           // view of .text
};

}  // namespace qdpx_elf

#endif  // QDPX_ELF_ELF_H_
