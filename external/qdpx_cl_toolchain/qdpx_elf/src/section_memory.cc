#include "section_memory.h"

#include <algorithm>
#include <cstddef>

namespace elfimage {

bool ChangedFootprintsApart(std::vector<Footprint> list) {
  std::sort(list.begin(), list.end(), [](const Footprint& a, const Footprint& b) { return a.start < b.start; });
  // For each prefix of the list by start, the two largest ends and where
  // the largest lies: a footprint overlaps another when one that starts
  // before its end ends after its start, itself left out.
  const std::size_t n = list.size();
  std::vector<uint64_t> best(n), second(n);
  std::vector<std::size_t> best_at(n);
  for (std::size_t i = 0; i < n; ++i) {
    const uint64_t end = list[i].end;
    if (i == 0 || end > best[i - 1]) {
      best[i] = end;
      best_at[i] = i;
      second[i] = i == 0 ? 0 : best[i - 1];
    } else {
      best[i] = best[i - 1];
      best_at[i] = best_at[i - 1];
      second[i] = std::max(second[i - 1], end);
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    const Footprint& f = list[i];
    if (!f.changed) continue;
    // Those starting before its end: a prefix that holds it (it is not
    // empty).
    const std::size_t before =
        std::partition_point(list.begin(), list.end(), [&f](const Footprint& g) { return g.start < f.end; }) -
        list.begin();
    const std::size_t last = before - 1;
    const uint64_t other_end = best_at[last] == i ? second[last] : best[last];
    if (other_end > f.start) return false;
  }
  return true;
}

}  // namespace elfimage
