#include "window_queries.h"

#include <algorithm>

namespace elfimage {
namespace {

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

struct MinId {
  uint32_t operator()(uint32_t a, uint32_t b) const { return std::min(a, b); }
};

bool ByStartThenId(const Interval& a, const Interval& b) {
  return a.start != b.start ? a.start < b.start : a.id < b.id;
}

}  // namespace

void LowerToFirstWindow(const std::vector<Interval>& points, const std::vector<Interval>& windows,
                        std::vector<uint32_t>& first) {
  // Windows go in by increasing start, so when a point is asked every
  // window starting at or before it is in; they sit at their rank by
  // decreasing end, so the windows ending at or after it are a prefix.
  std::vector<Reach> ends;
  ends.reserve(windows.size());
  for (const Interval& w : windows) ends.push_back(w.end);
  std::sort(ends.begin(), ends.end(), [](Reach a, Reach b) { return b < a; });
  auto ending_at_or_after = [&](Reach at) {
    return static_cast<std::size_t>(
        std::upper_bound(ends.begin(), ends.end(), at, [](Reach v, Reach e) { return e < v; }) - ends.begin());
  };
  const std::vector<const Interval*> by_start = window_queries_internal::SortedBy(windows, window_queries_internal::ByStart);
  const std::vector<const Interval*> asks = window_queries_internal::SortedBy(points, window_queries_internal::ByStart);

  PrefixFold<uint32_t, MinId> fold(windows.size(), kNone, MinId());
  std::vector<std::size_t> taken(ends.size(), 0);
  std::size_t next = 0;
  for (const Interval* p : asks) {
    for (; next < by_start.size() && by_start[next]->start <= p->start; ++next) {
      const Interval& w = *by_start[next];
      const std::size_t last = ending_at_or_after(w.end) - 1;
      fold.add(last - taken[last]++, w.id);
    }
    const std::size_t n = ending_at_or_after(p->end);
    if (n != 0) first[p->id] = std::min(first[p->id], fold.prefix(n - 1));
  }
}

FirstPointIndex::FirstPointIndex(std::vector<Interval> points) : points_(std::move(points)) {
  std::sort(points_.begin(), points_.end(), ByStartThenId);
  uint32_t max_id = 0;
  for (const Interval& p : points_) max_id = std::max(max_id, p.id);
  slot_of_id_.assign(points_.empty() ? 0 : std::size_t{max_id} + 1, kNone);
  for (std::size_t i = 0; i < points_.size(); ++i) slot_of_id_[points_[i].id] = static_cast<uint32_t>(i);
  while (leaves_ < points_.size()) leaves_ *= 2;
  min_end_.assign(2 * leaves_, Reach::Infinite());
}

void FirstPointIndex::enable(uint32_t id) {
  if (id >= slot_of_id_.size() || slot_of_id_[id] == kNone) return;
  std::size_t node = leaves_ + slot_of_id_[id];
  min_end_[node] = points_[slot_of_id_[id]].end;
  for (node /= 2; node >= 1; node /= 2) min_end_[node] = std::min(min_end_[2 * node], min_end_[2 * node + 1]);
}

const Interval* FirstPointIndex::point(uint32_t id) const {
  if (id >= slot_of_id_.size() || slot_of_id_[id] == kNone) return nullptr;
  return &points_[slot_of_id_[id]];
}

bool FirstPointIndex::first_inside(const Interval& window, uint32_t& id) const {
  // The points starting inside the window are those from the first start
  // at or after its start; of those, the first enabled one ending inside.
  const auto from = std::lower_bound(points_.begin(), points_.end(), window.start,
                                     [](const Interval& p, uint64_t s) { return p.start < s; });
  if (from == points_.end()) return false;
  std::size_t found = 0;
  if (!leftmost(1, 0, leaves_, static_cast<std::size_t>(from - points_.begin()), window.end, found)) return false;
  id = points_[found].id;
  return true;
}

// The leftmost position at or after `from` under node (covering [lo, hi))
// whose end is at most `end`.
bool FirstPointIndex::leftmost(std::size_t node, std::size_t lo, std::size_t hi, std::size_t from, Reach end,
                               std::size_t& found) const {
  if (hi <= from || end < min_end_[node]) return false;
  if (hi - lo == 1) {
    found = lo;
    return true;
  }
  const std::size_t mid = lo + (hi - lo) / 2;
  return leftmost(2 * node, lo, mid, from, end, found) || leftmost(2 * node + 1, mid, hi, from, end, found);
}

}  // namespace elfimage
