// The plain functions over qdpx_debuginfo::DebugInfoList. Each one catches
// every exception and gives its empty result instead.
#include "qdpx_debuginfo/qdpx_debuginfo.h"

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "absl/types/optional.h"
#include "debug_info_file.h"
#include "qdpx_debuginfo/debug_info_list.h"

// Gives C callers a list of debug-info ELF images through opaque handles, which are the C++
// pointers themselves, recast. Calls check their pointers and the type of an incoming id before
// they reach the list. A list from qdpxDbgAlloc or qdpxDbgRead belongs to the caller until
// qdpxDbgFree. Iterators, and the ELF handles they give, point into the list and must not be used
// once it is freed.
static_assert(sizeof(QDPXNewID) == 16 && offsetof(QDPXNewID, to) == 8, "QDPXNewID layout");

struct QDPXDbgIterator {
  qdpx_debuginfo::DebugInfoList::Map* map;
  qdpx_debuginfo::DebugInfoList::Map::iterator pos;
};

namespace {

using qdpx_debuginfo::DebugInfoID;
using qdpx_debuginfo::DebugInfoList;
using qdpx_debuginfo::DebugInfoNewID;
using qdpx_elf::ELF;

DebugInfoList* AsList(QDPXDbgList* h) { return reinterpret_cast<DebugInfoList*>(h); }
QDPXDbgList* AsHandle(DebugInfoList* l) { return reinterpret_cast<QDPXDbgList*>(l); }
QDPXELF* AsHandle(ELF* e) { return reinterpret_cast<QDPXELF*>(e); }

// R is spelled out where the empty result is nullptr: deduction would give nullptr_t, which cannot
// carry the body's pointer.
template <typename R, typename F>
R Guard(R empty, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return empty;
  }
}

// Types 0 and 1 pass; 2 and up give no id, so the cast sees only checked numbers.
absl::optional<DebugInfoID> FromC(const QDPXDbgID& c) {
  if (c.ty > 1) return absl::nullopt;
  DebugInfoID id;
  id.ty = static_cast<DebugInfoID::Ty>(c.ty);
  id.id1 = c.id1;
  id.id2 = c.id2;
  return id;
}

// The caller keeps elf; the returned handle is for the list's copy, so later edits to elf do not
// reach it. The key has type 1, which FromC accepts, so its result is dereferenced without a
// check.
QDPXELF* AddCopy(QDPXDbgList* list, QDPXELF* elf, uint16_t id1, uint16_t id2) {
  if (list == nullptr || elf == nullptr) return nullptr;
  return Guard<QDPXELF*>(nullptr, [&]() -> QDPXELF* {
    // The saved image becomes the copy's own bytes: one copy in all.
    auto image = reinterpret_cast<ELF*>(elf)->save();
    if (!image.has_value()) return nullptr;
    auto copy = ELF::load(std::move(*image));
    if (!copy.has_value()) return nullptr;
    return AsHandle(AsList(list)->add(*FromC(QDPXDbgID{1, id1, id2}), std::move(*copy)));
  });
}

}  // namespace

extern "C" {

QDPXDbgList* qdpxDbgAlloc(void) {
  return Guard<QDPXDbgList*>(nullptr, [] { return AsHandle(new DebugInfoList()); });
}

void qdpxDbgFree(QDPXDbgList* list) { delete AsList(list); }

void qdpxDbgClear(QDPXDbgList* list) {
  if (list != nullptr) AsList(list)->clear();
}

QDPXELF* qdpxDbgAdd(QDPXDbgList* list, QDPXELF* elf, uint16_t id1, uint16_t id2) {
  return AddCopy(list, elf, id1, id2);
}

QDPXELF* qdpxDbgAddForCU(QDPXDbgList* list, QDPXELF* elf, uint16_t id1, uint16_t id2) {
  return AddCopy(list, elf, id1, id2);
}

int qdpxDbgMerge(QDPXDbgList* list, QDPXDbgList* other) {
  if (list == nullptr || other == nullptr) return 0;
  return Guard(0, [&] { return AsList(list)->merge(*AsList(other)) ? 1 : 0; });
}

int qdpxDbgUpdate(QDPXDbgList* list, const QDPXNewID* ids, uint16_t count) {
  if (list == nullptr || (ids == nullptr && count != 0)) return 0;
  return Guard(0, [&] {
    std::vector<DebugInfoNewID> renamings;
    renamings.reserve(count);
    for (uint16_t i = 0; i < count; ++i) {
      auto from = FromC(ids[i].from);
      auto to = FromC(ids[i].to);
      // One bad id drops the whole batch: with three pairs and a to.ty of 2 in the second, update
      // is not called and nothing is renamed.
      if (!from.has_value() || !to.has_value()) return 0;
      renamings.push_back(DebugInfoNewID{*from, *to});
    }
    return AsList(list)->update(renamings) ? 1 : 0;
  });
}

int qdpxDbgWrite(QDPXDbgList* list, const char* path) {
  if (list == nullptr || path == nullptr) return 0;
  return Guard(0, [&] { return qdpx_debuginfo::WriteDebugInfoFile(*AsList(list), path) ? 1 : 0; });
}

QDPXDbgList* qdpxDbgRead(const char* path) {
  if (path == nullptr) return nullptr;
  // Without release() the list would be destroyed on return; the caller owns it from here.
  return Guard<QDPXDbgList*>(nullptr, [&] { return AsHandle(qdpx_debuginfo::ReadDebugInfoFile(path).release()); });
}

int qdpxDbgFileVersion(const char* path, uint32_t* major, uint32_t* minor, uint32_t* patch) {
  if (path == nullptr) return 0;
  return Guard(0, [&] {
    auto v = qdpx_debuginfo::ReadDebugInfoFileVersion(path);
    if (!v.has_value()) return 0;
    // Reached only with a version in hand, so a failed call leaves the caller's variables as they
    // were.
    if (major != nullptr) *major = v->major;
    if (minor != nullptr) *minor = v->minor;
    if (patch != nullptr) *patch = v->patch;
    return 1;
  });
}

QDPXELF* qdpxDbgFind(QDPXDbgList* list, QDPXDbgID id) {
  auto key = FromC(id);
  if (list == nullptr || !key.has_value()) return nullptr;
  return AsHandle(AsList(list)->find(*key));
}

uint32_t qdpxDbgGetSectionAddr(QDPXDbgList* list, QDPXDbgID id, const char* name) {
  auto key = FromC(id);
  if (list == nullptr || name == nullptr || !key.has_value()) return 0;
  return Guard(uint32_t{0}, [&] { return AsList(list)->getSectionAddr(*key, name); });
}

void qdpxDbgSetSectionAddr(QDPXDbgList* list, QDPXDbgID id, const char* name, uint32_t addr) {
  auto key = FromC(id);
  if (list == nullptr || name == nullptr || !key.has_value()) return;
  // Guard must return a value, so the body gives a 0 that is dropped.
  Guard(0, [&] {
    AsList(list)->setSectionAddr(*key, name, addr);
    return 0;
  });
}

QDPXDbgIterator* qdpxDbgIter(QDPXDbgList* list) {
  if (list == nullptr) return nullptr;
  DebugInfoList::Map* map = &AsList(list)->entries();
  // A new iterator therefore starts on an entry, which must be read before the first
  // qdpxDbgIterNext or it is skipped.
  if (map->empty()) return nullptr;
  return new (std::nothrow) QDPXDbgIterator{map, map->begin()};
}

// With two entries the first call returns 1, the second reaches the end and returns 0, and later
// calls return 0 without moving, as stepping past the end is undefined.
int qdpxDbgIterNext(QDPXDbgIterator* it) {
  if (it == nullptr || it->pos == it->map->end()) return 0;
  ++it->pos;
  return it->pos != it->map->end() ? 1 : 0;
}

QDPXDbgID qdpxDbgIterID(QDPXDbgIterator* it) {
  // Type 0 is valid too, so a zero id alone does not mark the end.
  if (it == nullptr || it->pos == it->map->end()) return QDPXDbgID{0, 0, 0};
  const DebugInfoID& id = it->pos->first;
  return QDPXDbgID{static_cast<uint8_t>(id.ty), id.id1, id.id2};
}

QDPXELF* qdpxDbgIterELF(QDPXDbgIterator* it) {
  if (it == nullptr || it->pos == it->map->end()) return nullptr;
  // This is the image inside the list's entry, not a copy: changes made through it change the
  // list.
  return AsHandle(&it->pos->second.elf);
}

void qdpxDbgIterFree(QDPXDbgIterator* it) { delete it; }

void qdpxDbgVersion(uint32_t* major, uint32_t* minor, uint32_t* patch, const char** build) {
  if (major != nullptr) *major = 1;
  if (minor != nullptr) *minor = 2;
  if (patch != nullptr) *patch = 0;
  if (build != nullptr) *build = "unknown";
}

}  // extern "C"
