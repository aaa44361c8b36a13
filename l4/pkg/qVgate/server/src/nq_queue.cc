/*
 * Checks the queue header shared with the normal world before an index from it is used, and
 * publishes the gate's write index.
 */
#include "nq_queue.h"

#include "gate_log.h"

namespace gate {

bool Nq_queue::read_header(uint64_t *capacity, uint64_t *write_index) const {
  auto *h = reinterpret_cast<nq_queue_header *>(base);
  // Each field is loaded once, so the values checked are the ones returned even if the header
  // changes meanwhile.
  uint64_t cap = __atomic_load_n(&h->capacity, __ATOMIC_ACQUIRE);
  uint64_t widx = __atomic_load_n(&h->write_index, __ATOMIC_ACQUIRE);
  uint64_t max = nq_max_entries(part_size);
  if (cap == 0 || cap > max || widx >= cap || index >= cap) {
    GATE_ERR("bad header of %s: capacity %llu (at most %llu), write index %llu, own index %u\n", name,
             (unsigned long long)cap, (unsigned long long)max, (unsigned long long)widx, index);
    return false;
  }
  *capacity = cap;
  *write_index = widx;
  return true;
}

void Nq_queue::store_write_index(uint64_t v) {
  auto *h = reinterpret_cast<nq_queue_header *>(base);
  // Release order makes entry writes before this store visible to a reader that acquires the
  // index.
  __atomic_store_n(&h->write_index, v, __ATOMIC_RELEASE);
}

}  // namespace gate
