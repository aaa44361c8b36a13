/*
 * Keeps ELF images in a hash map keyed by debug ID, each beside its section addresses. Adding or
 * renaming writes the key into the image too, while insertRead stores a file's entry under the
 * given key as it is. Merge and update check for clashes before moving anything, so a false result
 * changes nothing. Lookups return pointers into the map, which last until the entry is cleared or
 * moved by a merge or update.
 */
#include "qdpx_debuginfo/debug_info_list.h"

#include <unordered_set>
#include <utility>

namespace qdpx_debuginfo {

namespace {
constexpr char kConstant[] = ".constant";
constexpr char kLocal[] = ".local";
}  // namespace

DebugInfoList::DebugInfoList() { entries_.max_load_factor(1.0f); }

ELF* DebugInfoList::add(const DebugInfoID& id, ELF elf) {
  auto found = entries_.find(id);
  if (found != entries_.end()) return &found->second.elf;
  elf.id = id;
  auto inserted = entries_.emplace(id, RelocELF{std::move(elf), {}});
  return &inserted.first->second.elf;
}

bool DebugInfoList::merge(DebugInfoList& other) {
  // A list clashes with itself on every entry, so only an empty one passes.
  if (&other == this) return entries_.empty();
  for (const auto& e : other.entries_) {
    if (entries_.count(e.first) != 0) return false;
  }
  entries_.reserve(entries_.size() + other.entries_.size());
  for (auto& e : other.entries_) entries_.emplace(e.first, std::move(e.second));
  other.entries_.clear();
  return true;
}

bool DebugInfoList::update(absl::Span<const DebugInfoNewID> renamings) {
  std::unordered_map<DebugInfoID, DebugInfoID, DebugInfoID::hash> remap;
  std::unordered_set<DebugInfoID, DebugInfoID::hash> targets;
  for (const DebugInfoNewID& r : renamings) {
    if (!remap.emplace(r.from, r.to).second) return false;
  }
  for (const DebugInfoNewID& r : renamings) {
    if (entries_.count(r.from) == 0 || !targets.insert(r.to).second) return false;
  }
  // A target may be an existing key only if that entry is renamed too: 1 to 2 with 2 to 1 passes,
  // 1 to 2 alone fails while 2 exists.
  for (const auto& e : entries_) {
    if (remap.count(e.first) == 0 && targets.count(e.first) != 0) return false;
  }
  if (remap.empty()) return true;

  Map rebuilt;
  rebuilt.max_load_factor(1.0f);
  rebuilt.reserve(entries_.size());
  for (auto& e : entries_) {
    auto to = remap.find(e.first);
    if (to == remap.end()) {
      rebuilt.emplace(e.first, std::move(e.second));
    } else {
      e.second.elf.id = to->second;
      rebuilt.emplace(to->second, std::move(e.second));
    }
  }
  entries_.swap(rebuilt);
  return true;
}

ELF* DebugInfoList::find(const DebugInfoID& id) {
  RelocELF* entry = findEntry(id);
  return entry == nullptr ? nullptr : &entry->elf;
}

RelocELF* DebugInfoList::findEntry(const DebugInfoID& id) {
  auto found = entries_.find(id);
  return found == entries_.end() ? nullptr : &found->second;
}

uint32_t DebugInfoList::getSectionAddr(const DebugInfoID& id, absl::string_view name) const {
  auto found = entries_.find(id);
  if (found == entries_.end()) return 0;
  auto addr = found->second.sectionAddrs.find(std::string(name));
  return addr == found->second.sectionAddrs.end() ? 0 : addr->second;
}

void DebugInfoList::setSectionAddr(const DebugInfoID& id, absl::string_view name, uint32_t addr) {
  auto found = entries_.find(id);
  if (found == entries_.end()) return;
  // These two names are accepted even when the image has no such section.
  if (name != kConstant && name != kLocal && !found->second.elf.hasSection(name)) return;
  found->second.sectionAddrs[std::string(name)] = addr;
}

void DebugInfoList::clear() { entries_.clear(); }

void DebugInfoList::insertRead(const DebugInfoID& id, RelocELF entry) {
  // Of two entries with the same key, the first one read stays.
  entries_.emplace(id, std::move(entry));
}

}  // namespace qdpx_debuginfo
