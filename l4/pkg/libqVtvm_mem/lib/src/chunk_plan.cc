/*
 * Cuts a physical range into equal power-of-two chunks. The order starts at log2 of the size,
 * rounded up and clamped, then grows until the aligned chunks reach the end of the range.
 */
#include "chunk_plan.h"

#include <cmath>

namespace worldmem {
namespace {

constexpr unsigned kMinOrder = 12;  // one page: flexpages are never smaller
constexpr unsigned kMaxOrder = 25;  // 32 MiB

void fit(l4_uint64_t pa, l4_uint32_t size, unsigned order, Chunk_plan *p) {
  l4_uint64_t chunk = l4_uint64_t(1) << order;
  p->order = order;
  p->aligned_pa = pa & ~(chunk - 1);
  p->rounded = (l4_uint64_t(size) + chunk - 1) & ~(chunk - 1);
}

}  // namespace

bool plan_chunks(l4_uint64_t pa, l4_uint32_t size, Chunk_plan *out) {
  if (size == 0) return false;  // log2 of 0 has no order
  double l = std::log2(double(size));
  unsigned order = unsigned(l);
  if (l - double(order) > 1e-6) ++order;
  if (order > kMaxOrder) order = kMaxOrder;
  if (order < kMinOrder) order = kMinOrder;
  fit(pa, size, order, out);
  l4_uint64_t end = pa + size;
  while (out->aligned_pa + out->rounded < end && out->order < kMaxOrder) fit(pa, size, out->order + 1, out);
  // At order 25 the chunks cannot grow, so one more is added: 64 MiB at 0x48001000 rounds to two
  // chunks ending at 0x4C000000, 0x1000 short, and gets a third.
  if (out->aligned_pa + out->rounded < end) out->rounded += l4_uint64_t(1) << kMaxOrder;
  out->count = l4_uint32_t(out->rounded >> out->order);
  return true;
}

}  // namespace worldmem
