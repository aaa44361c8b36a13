// Top-down placement over a list of ranges kept from the top downwards.
#include "sst_block_pool.h"

namespace sst {

namespace {

// Places byte areas in whole 256-byte units. The used ranges stand in one list, highest first and
// without overlap; allocate and reserve insert where that order holds, and free just removes, so
// neighbouring gaps join by themselves.
constexpr uint64_t kUnit = 1u << Block_pool::kShift;

}  // namespace

// Bytes [0x101, 0x3ff) give start_ 0x200 and one unit; a span without a whole unit leaves an empty
// pool.
Block_pool::Block_pool(uint32_t start, uint32_t end) {
  uint64_t first = (uint64_t(start) + kUnit - 1) / kUnit;
  uint64_t last = uint64_t(end) / kUnit;
  start_ = uint32_t(first * kUnit);
  units_ = last > first ? uint32_t(last - first) : 0;
}

// With 10 units and ranges at 8 (length 2) and 3 (length 2), a request for 3 units finds the gap 5
// to 7 and takes position 5.
bool Block_pool::allocate(uint32_t size, uint32_t *address) {
  uint64_t units = (uint64_t(size) + kUnit - 1) / kUnit;
  if (units == 0) return false;
  uint64_t top = units_;  // the sentinel's position
  for (auto it = ranges_.begin();; ++it) {
    uint64_t bottom = it == ranges_.end() ? 0 : uint64_t(it->pos) + it->len;
    if (top - bottom >= units) {
      uint32_t pos = uint32_t(top - units);
      ranges_.insert(it, Range{pos, uint32_t(units)});
      *address = uint32_t(start_ + uint64_t(pos) * kUnit);
      return true;
    }
    if (it == ranges_.end()) return false;
    top = it->pos;
  }
}

bool Block_pool::reserve(uint32_t address, uint32_t size) {
  if (size == 0 || address < start_) return false;
  uint64_t first = (uint64_t(address) - start_) / kUnit;
  // The unit of the last byte, inclusive; the - 1 relies on size not being 0.
  uint64_t last = (uint64_t(address) + size - 1 - start_) / kUnit;
  if (last >= units_) return false;
  auto it = ranges_.begin();
  while (it != ranges_.end() && it->pos > last) ++it;
  // it is the highest range that begins at or below last: it must end
  // below first.
  if (it != ranges_.end() && uint64_t(it->pos) + it->len > first) return false;
  ranges_.insert(it, Range{uint32_t(first), uint32_t(last - first + 1)});
  return true;
}

bool Block_pool::free(uint32_t address) {
  if (address < start_) return false;
  uint64_t pos = (uint64_t(address) - start_) / kUnit;
  for (auto it = ranges_.begin(); it != ranges_.end(); ++it)
    if (it->pos == pos) {
      ranges_.erase(it);
      return true;
    }
  return false;
}

}  // namespace sst
