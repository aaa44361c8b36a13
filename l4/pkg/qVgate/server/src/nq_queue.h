// The gate's side of one queue: where its header and ring lie in the mapped
// area and the gate's own index, kept in private memory. Every header the
// normal world wrote is checked before the ring is touched.
#pragma once

#include <nq_protocol.h>
#include <stdint.h>

#include <mutex>

namespace gate {

struct Nq_queue {
  char const *name = "";
  uint8_t *base = nullptr;   // the part's first byte (its header)
  uint32_t part_size = 0;
  uint32_t index = 0;        // read index (queues 1 and 3), write index (queue 2)
  std::mutex mu;             // queue 2: the ring and its index

  void init(char const *n, uint8_t *part, uint32_t size) {
    name = n;
    base = part;
    part_size = size;
    index = 0;
  }
  // Capacity and write index as the header holds them now, when sound:
  // 1 <= capacity <= what fits the part, write index < capacity, and the
  // gate's own index below the capacity. A bad header is logged.
  bool read_header(uint64_t *capacity, uint64_t *write_index) const;
  nq_entry *entry(uint64_t i) const {
    return reinterpret_cast<nq_entry *>(base + NQ_HEADER_SIZE + i * NQ_ENTRY_SIZE);
  }
  void store_write_index(uint64_t v);
};

// Copies the entries queue 1 or 3 holds past the gate's read index, at most
// one ring's worth, calling take(copy) for each in ring order.
template <typename Fn>
void nq_drain(Nq_queue &q, Fn take) {
  uint64_t cap = 0, widx = 0;
  for (uint64_t n = 0;; ++n) {
    if (!q.read_header(&cap, &widx) || widx == q.index || n >= cap) return;
    nq_entry copy = *q.entry(q.index);
    q.index = uint32_t((q.index + 1) % cap);
    take(copy);
  }
}

}  // namespace gate
