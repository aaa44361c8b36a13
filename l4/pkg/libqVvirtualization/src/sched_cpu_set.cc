// Intersection of two scheduler CPU sets.
#include <sched_proxy.h>

namespace {

// s at the finer granularity fine: each coarse bit covers 2^(coarse - fine) bits.
Sched_cpu_set expand(Sched_cpu_set s, unsigned coarse, unsigned fine) {
  Sched_cpu_set r;
  r.offset = s.offset & ~((l4_umword_t(1) << coarse) - 1);
  for (unsigned i = 0; i < 32; ++i)
    if (s.map & (l4_uint32_t(1) << (i >> (coarse - fine)))) r.map |= l4_uint32_t(1) << i;
  r.gran = (unsigned char)fine;
  return r;
}

}  // namespace

Sched_cpu_set sched_cpu_intersect(Sched_cpu_set a, Sched_cpu_set b) {
  unsigned ga = a.gran % 32, gb = b.gran % 32;
  if (ga > gb)
    a = expand(a, ga, gb);
  else if (gb > ga)
    b = expand(b, gb, ga);
  l4_umword_t diff = a.offset > b.offset ? a.offset - b.offset : b.offset - a.offset;
  if (diff >= 32) return Sched_cpu_set{};
  Sched_cpu_set &hi = a.offset >= b.offset ? a : b;
  Sched_cpu_set const &lo = a.offset >= b.offset ? b : a;
  hi.map &= lo.map >> diff;
  return hi;
}
