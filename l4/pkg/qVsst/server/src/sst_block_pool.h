// The pool of RPMB space that dynamic partitions are carved from: a byte
// range in units of 256 bytes, handed out top-down as ranges of whole units.
#pragma once

#include <stdint.h>

#include <list>

namespace sst {

class Block_pool {
 public:
  enum : unsigned { kShift = 8 };

  // Over bytes [start, end): start rounded up, end down to a unit.
  Block_pool(uint32_t start, uint32_t end);

  // The byte address of a new range of size bytes (a part unit counts
  // whole): below the highest range above the first gap, walking down from
  // the top, that holds it. false when no gap does.
  bool allocate(uint32_t size, uint32_t *address);
  // Marks the bytes [address, address + size) used. false when they begin
  // below the pool, reach past its end, are empty or overlap a range.
  bool reserve(uint32_t address, uint32_t size);
  // Releases the range that begins at address; false when none does.
  bool free(uint32_t address);

  uint32_t start() const { return start_; }
  uint32_t units() const { return units_; }

 private:
  struct Range {
    uint32_t pos, len;  // in units from the pool's start
  };
  std::list<Range> ranges_;  // from the top downwards
  uint32_t start_ = 0;
  uint32_t units_ = 0;
};

}  // namespace sst
