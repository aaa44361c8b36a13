// Cache maintenance: recorded, since host caches are coherent.
#include <l4/host/cache_record.h>
#include <l4/sys/cache.h>
#include <l4/sys/err.h>

#include <mutex>

namespace {

struct Record {
  unsigned long count = 0;
  l4_addr_t start = 0, end = 0;
};

// Indexed by operation number. One lock covers all three records, so a reader gets a count and a
// range that belong together.
struct Records {
  std::mutex mu;
  Record ops[3];
};

Records &records() {
  static Records *r = new Records();
  return *r;
}

}  // namespace

extern "C" {

// The bound on op keeps the array index valid. An empty range (start == end) is accepted and
// counted; only the latest range is kept.
long l4_mem_op(unsigned op, l4_addr_t start, l4_addr_t end) {
  if (op > L4_MEM_OP_CACHE_INV_DATA || end < start) return -L4_EINVAL;
  Records &r = records();
  std::lock_guard<std::mutex> g(r.mu);
  Record &rec = r.ops[op];
  ++rec.count;
  rec.start = start;
  rec.end = end;
  return 0;
}

// Either pointer may be null. For an unknown op the result is 0 and neither pointer is written.
unsigned long l4host_cache_op_count(unsigned op, l4_addr_t *last_start, l4_addr_t *last_end) {
  if (op > L4_MEM_OP_CACHE_INV_DATA) return 0;
  Records &r = records();
  std::lock_guard<std::mutex> g(r.mu);
  Record const &rec = r.ops[op];
  if (last_start) *last_start = rec.start;
  if (last_end) *last_end = rec.end;
  return rec.count;
}

}  // extern "C"
