// The debug information of many kernels and compile units: each entry is a
// kernel image with its debug sections plus the addresses at which its
// sections were placed, keyed by DebugInfoID.
#ifndef QDPX_DEBUGINFO_DEBUG_INFO_LIST_H_
#define QDPX_DEBUGINFO_DEBUG_INFO_LIST_H_

#include <cstdint>
#include <string>
#include <unordered_map>

#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "qdpx_elf/debug_records.h"
#include "qdpx_elf/elf.h"

namespace qdpx_debuginfo {

using qdpx_elf::DebugInfoID;
using qdpx_elf::ELF;

struct RelocELF {
  ELF elf;
  std::unordered_map<std::string, uint32_t> sectionAddrs;
};

// One renaming for DebugInfoList::update.
struct DebugInfoNewID {
  DebugInfoID from;
  DebugInfoID to;
};

class DebugInfoList {
 public:
  using Map = std::unordered_map<DebugInfoID, RelocELF, DebugInfoID::hash>;

  DebugInfoList();

  // Stores elf under id (its id member set to id) and returns the stored
  // image; when id is taken, elf is dropped and the existing image returned.
  ELF* add(const DebugInfoID& id, ELF elf);
  // Moves every entry of other here and empties other; when any ID of other
  // is already present nothing changes and the result is false.
  bool merge(DebugInfoList& other);
  // Renames entries, all or nothing: false (list unchanged) when a source is
  // repeated or absent, or a target is claimed twice or by a kept entry.
  bool update(absl::Span<const DebugInfoNewID> renamings);
  ELF* find(const DebugInfoID& id);
  // 0 when the entry or the name is absent.
  uint32_t getSectionAddr(const DebugInfoID& id, absl::string_view name) const;
  // Stored only for a section the entry's image has, or ".constant" and
  // ".local"; other names and absent entries are ignored.
  void setSectionAddr(const DebugInfoID& id, absl::string_view name, uint32_t addr);
  void clear();

  const Map& entries() const { return entries_; }
  // For walking the entries and reaching their images; keys stay fixed.
  Map& entries() { return entries_; }
  // The whole entry; null when absent.
  RelocELF* findEntry(const DebugInfoID& id);
  // For the file reader: inserts when id is absent, keeps the first entry
  // otherwise; the image keeps its own id member.
  void insertRead(const DebugInfoID& id, RelocELF entry);

 private:
  Map entries_;
};

}  // namespace qdpx_debuginfo

#endif  // QDPX_DEBUGINFO_DEBUG_INFO_LIST_H_
