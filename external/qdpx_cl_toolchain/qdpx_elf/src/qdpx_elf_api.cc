// The plain functions over qdpx_elf::ELF. Each one catches every exception
// and gives its empty result instead; a failed Get leaves no allocation.
#include "qdpx_elf/qdpx_elf.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "prime_lib/fixed_vector.h"
#include "qdpx_elf/elf.h"

// Wraps a C++ ELF object in an opaque handle that C callers can hold. Calls turn away null
// arguments, then run work that may throw inside Guard, so no exception crosses the C boundary.
// Lists are copied into malloc-backed arrays that go back through the matching Free function with
// their count, while section data, strings and the verify info are lent out and must not be freed.
// Lent strings point into the ELF, so they must not be used after qdpxELFFree.
static_assert(sizeof(QDPXDbgID) == 8, "QDPXDbgID layout");
static_assert(sizeof(QDPXSpillLoc) == 12 && offsetof(QDPXSpillLoc, kind) == 8, "QDPXSpillLoc layout");
static_assert(sizeof(QDPXCFGEdge) == 16, "QDPXCFGEdge layout");

namespace {

using qdpx_elf::ELF;

ELF* AsELF(QDPXELF* h) { return reinterpret_cast<ELF*>(h); }

// Copies records into a malloc-backed array the caller releases with free().
template <typename T>
T* ToMalloc(const std::vector<T>& v) {
  // release() gives up ownership, so the array outlives the temporary FixedVector. Callers return
  // early on an empty list and never ask for a zero-length array.
  return prime_lib::FixedVector<T>(v.data(), v.size()).release();
}

// The body's result is converted to R, the type of the empty value, so both paths return the same
// type.
template <typename R, typename F>
R Guard(R empty, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return empty;
  }
}

}  // namespace

extern "C" {

QDPXELF* qdpxELFLoad(const void* image, uint32_t size) {
  // A null image passes only with size 0 and then reaches load as an empty span.
  if (image == nullptr && size != 0) return nullptr;
  return Guard<QDPXELF*>(nullptr, [&]() -> QDPXELF* {
    auto elf = ELF::load(absl::Span<const uint8_t>(static_cast<const uint8_t*>(image), size));
    if (!elf.has_value()) return nullptr;
    // The loaded value is moved to the heap so that the handle stays valid until qdpxELFFree
    // deletes it.
    return reinterpret_cast<QDPXELF*>(new ELF(std::move(*elf)));
  });
}

void qdpxELFFree(QDPXELF* elf) { delete AsELF(elf); }

QDPXELFBin qdpxELFSave(QDPXELF* elf) {
  const QDPXELFBin empty{nullptr, 0};
  if (elf == nullptr) return empty;
  return Guard(empty, [&]() -> QDPXELFBin {
    auto bytes = AsELF(elf)->save();
    if (!bytes.has_value() || bytes->empty()) return {nullptr, 0};
    // The size is read before release(), because the braces below evaluate left to right and the
    // array would already be given up.
    const std::size_t n = bytes->size();
    return {bytes->release(), n};
  });
}

void qdpxELFFreeBin(uint8_t* data, size_t size) {
  // Empty results carry a null pointer and size 0, so there is nothing to free. The size must be
  // the one returned with the data.
  if (size != 0) std::free(data);
}

QDPXELFSectionData qdpxELFGetSection(QDPXELF* elf, const char* name) {
  if (elf == nullptr || name == nullptr) return {nullptr, 0};
  return Guard(QDPXELFSectionData{nullptr, 0}, [&]() -> QDPXELFSectionData {
    const absl::Span<const uint8_t> s = AsELF(elf)->getSection(name);
    // An empty span is reported as null, whatever pointer it held.
    if (s.empty()) return {nullptr, 0};
    return {s.data(), s.size()};
  });
}

uint64_t qdpxELFGetSectionSize(QDPXELF* elf, const char* name) {
  if (elf == nullptr || name == nullptr) return 0;
  return Guard(uint64_t{0}, [&] { return AsELF(elf)->getSectionSize(name); });
}

void qdpxELFSetSection(QDPXELF* elf, const char* name, const void* data, uint32_t size) {
  if (elf == nullptr || name == nullptr || (data == nullptr && size != 0)) return;
  // Guard needs a value to return, so the body yields a dummy 0. An exception ends here without
  // the caller being told.
  Guard(0, [&] {
    AsELF(elf)->setSection(name, absl::Span<const uint8_t>(static_cast<const uint8_t*>(data), size));
    return 0;
  });
}

int qdpxELFGetDbgID(QDPXELF* elf, QDPXDbgID* id) {
  if (elf == nullptr || id == nullptr) return 0;
  const auto& v = AsELF(elf)->id;
  if (!v.has_value()) return 0;
  const auto ty = static_cast<uint8_t>(v->ty);
  // Only types 0 and 1 are passed on; for others *id stays untouched and the result is 0.
  if (ty > 1) return 0;
  *id = QDPXDbgID{ty, v->id1, v->id2};
  return 1;
}

QDPXELFSpillInfo qdpxELFGetSpillInfo(QDPXELF* elf) {
  const QDPXELFSpillInfo empty{nullptr, 0};
  if (elf == nullptr) return empty;
  return Guard(empty, [&]() -> QDPXELFSpillInfo {
    const auto& spill = AsELF(elf)->spill;
    if (!spill.has_value() || spill->empty()) return {nullptr, 0};
    std::vector<QDPXSpillLoc> out;
    out.reserve(spill->size());
    for (const qdpx_elf::SpillLoc& s : *spill) {
      // One record with a kind above 5 empties the whole result; no partial list is returned.
      if (s.kind > 5) return {nullptr, 0};
      QDPXSpillLoc rec;
      // Clears bytes that no field covers too, so the copied records hold no stray stack data.
      std::memset(&rec, 0, sizeof(rec));
      rec.word = s.word;
      rec.index = s.index;
      rec.kind = s.kind;
      out.push_back(rec);
    }
    return {ToMalloc(out), out.size()};
  });
}

void qdpxELFFreeSpillInfo(QDPXSpillLoc* data, size_t count) {
  if (count != 0) std::free(data);
}

QDPXELFSWPInfo qdpxELFGetSWPInfo(QDPXELF* elf) {
  const QDPXELFSWPInfo empty{nullptr, 0};
  if (elf == nullptr) return empty;
  return Guard(empty, [&]() -> QDPXELFSWPInfo {
    const auto& swp = AsELF(elf)->swp;
    if (!swp.has_value() || swp->empty()) return {nullptr, 0};
    std::vector<uint32_t> out;
    out.reserve(swp->size());
    // Only the word of each entry is handed out.
    for (const qdpx_elf::SWPLoc& s : *swp) out.push_back(s.word);
    return {ToMalloc(out), out.size()};
  });
}

void qdpxELFFreeSWPInfo(uint32_t* data, size_t count) {
  if (count != 0) std::free(data);
}

QDPXELFCFGInfo qdpxELFGetCFGInfo(QDPXELF* elf) {
  const QDPXELFCFGInfo empty{nullptr, 0};
  if (elf == nullptr) return empty;
  return Guard(empty, [&]() -> QDPXELFCFGInfo {
    const auto& cfg = AsELF(elf)->cfg;
    if (!cfg.has_value() || cfg->empty()) return {nullptr, 0};
    std::vector<QDPXCFGEdge> out;
    out.reserve(cfg->size());
    // Each edge is flattened to its source range, then its target range: (0, 4) to (8, 12) becomes
    // 0, 4, 8, 12.
    for (const auto& e : *cfg) out.push_back({e.first.start, e.first.end, e.second.start, e.second.end});
    return {ToMalloc(out), out.size()};
  });
}

void qdpxELFFreeCFGInfo(QDPXCFGEdge* data, size_t count) {
  if (count != 0) std::free(data);
}

QDPXELFSrcList qdpxELFGetSrcList(QDPXELF* elf, const char* name) {
  const QDPXELFSrcList empty{nullptr, 0};
  if (elf == nullptr || name == nullptr) return empty;
  return Guard(empty, [&]() -> QDPXELFSrcList {
    const auto& src = AsELF(elf)->src;
    if (!src.has_value()) return {nullptr, 0};
    const auto it = src->find(name);
    if (it == src->end() || it->second.empty()) return {nullptr, 0};
    std::vector<const char*> out;
    out.reserve(it->second.size());
    // Only the pointer array is new; the characters still belong to the ELF's own strings.
    for (const std::string& s : it->second) out.push_back(s.c_str());
    return {ToMalloc(out), out.size()};
  });
}

QDPXELFSrcList qdpxELFGetSrcNameList(QDPXELF* elf) {
  const QDPXELFSrcList empty{nullptr, 0};
  if (elf == nullptr) return empty;
  return Guard(empty, [&]() -> QDPXELFSrcList {
    const auto& src = AsELF(elf)->src;
    if (!src.has_value() || src->empty()) return {nullptr, 0};
    std::vector<const char*> out;
    out.reserve(src->size());
    // These are the keys qdpxELFGetSrcList looks up, again lent from the ELF.
    for (const auto& entry : *src) out.push_back(entry.first.c_str());
    return {ToMalloc(out), out.size()};
  });
}

void qdpxELFFreeSrcList(const char** data, size_t count) {
  // Frees the array alone, never the strings it points to.
  if (count != 0) std::free(const_cast<char**>(data));
}

uint32_t qdpxELFGetPMSize(QDPXELF* elf) {
  if (elf == nullptr) return 0;
  // An absent size reads as 0, the same as a null handle.
  return AsELF(elf)->pmSize.value_or(0);
}

const char* qdpxELFGetVerifyInfo(QDPXELF* elf) {
  if (elf == nullptr || !AsELF(elf)->verifyInfo.has_value()) return nullptr;
  return AsELF(elf)->verifyInfo->c_str();
}

void qdpxELFVersion(uint32_t* major, uint32_t* minor, uint32_t* patch, const char** build) {
  if (major != nullptr) *major = 1;
  if (minor != nullptr) *minor = 2;
  if (patch != nullptr) *patch = 0;
  // A string literal, valid for the whole run and not to be freed.
  if (build != nullptr) *build = "unknown";
}

}  // extern "C"
