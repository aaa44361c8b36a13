// The debug records a vision-processor kernel image carries in its
// .qdpx.dbg.* sections.
#ifndef QDPX_ELF_DEBUG_RECORDS_H_
#define QDPX_ELF_DEBUG_RECORDS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/hash/hash.h"

namespace qdpx_elf {

// The key of a kernel's debug information.
struct DebugInfoID {
  // 8-bit kind of the entry; the plain-function layers accept 0 and 1 only,
  // other values may still arrive in an image and are kept as they are.
  enum class Ty : uint8_t {};

  Ty ty{};
  uint16_t id1 = 0;
  uint16_t id2 = 0;

  bool operator==(const DebugInfoID& o) const { return ty == o.ty && id1 == o.id1 && id2 == o.id2; }
  bool operator!=(const DebugInfoID& o) const { return !(*this == o); }
  // An order for writing keyed maps deterministically.
  bool operator<(const DebugInfoID& o) const {
    return std::make_tuple(ty, id1, id2) < std::make_tuple(o.ty, o.id1, o.id2);
  }

  template <typename H>
  friend H AbslHashValue(H h, const DebugInfoID& v) {
    return H::combine(std::move(h), static_cast<uint8_t>(v.ty), v.id1, v.id2);
  }
  // Process-seeded: never stored or exchanged.
  struct hash {
    std::size_t operator()(const DebugInfoID& v) const { return absl::Hash<DebugInfoID>{}(v); }
  };
};

struct SpillLoc {
  uint32_t word = 0;
  uint8_t index = 0;
  uint8_t kind = 0;  // the plain-function layer hands out 0 to 5
  std::string label;

  bool operator==(const SpillLoc& o) const {
    return word == o.word && index == o.index && kind == o.kind && label == o.label;
  }
};
using SpillInfo = std::vector<SpillLoc>;

struct SWPLoc {
  uint32_t word = 0;

  bool operator==(const SWPLoc& o) const { return word == o.word; }
};
using SWPInfo = std::vector<SWPLoc>;

struct BasicBlockRange {
  uint32_t start = 0;
  uint32_t end = 0;

  bool operator==(const BasicBlockRange& o) const { return start == o.start && end == o.end; }
  template <typename H>
  friend H AbslHashValue(H h, const BasicBlockRange& v) {
    return H::combine(std::move(h), v.start, v.end);
  }
  struct hash {
    std::size_t operator()(const BasicBlockRange& v) const { return absl::Hash<BasicBlockRange>{}(v); }
  };
};
// Edges from the first block to the second.
using ControlFlowGraph = std::vector<std::pair<BasicBlockRange, BasicBlockRange>>;

struct SymbolAddr {
  uint8_t kind = 0;
  uint32_t addr = 0;

  bool operator==(const SymbolAddr& o) const { return kind == o.kind && addr == o.addr; }
};

struct LatencyInfoLoc {
  uint32_t word = 0;
  uint8_t tag = 0;
  std::array<uint8_t, 4> values{};

  bool operator==(const LatencyInfoLoc& o) const {
    return word == o.word && tag == o.tag && values == o.values;
  }
};
using LatencyInfo = std::vector<LatencyInfoLoc>;

}  // namespace qdpx_elf

#endif  // QDPX_ELF_DEBUG_RECORDS_H_
