// Which sections lie in which segments, answered for all of them at once
// in O((n + m) log n): sections are points [start, end) on an axis
// (addresses or file offsets) and segments windows [start, end); a point
// lies in a window when it starts at or after the window's start and ends
// at or before its end. Nothing here is quadratic in sections times
// segments, however many segments cover each section.
#ifndef QDPX_ELF_SRC_WINDOW_QUERIES_H_
#define QDPX_ELF_SRC_WINDOW_QUERIES_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace elfimage {

// A start plus a size, which may pass 2^64.
struct Reach {
  bool carry = false;
  uint64_t low = 0;

  static Reach Of(uint64_t start, uint64_t size) {
    const uint64_t low = start + size;
    return {low < start, low};
  }
  // Beyond every real reach.
  static Reach Infinite() { return {true, std::numeric_limits<uint64_t>::max()}; }
  friend bool operator<(Reach a, Reach b) { return a.carry != b.carry ? b.carry : a.low < b.low; }
  friend bool operator<=(Reach a, Reach b) { return !(b < a); }
  friend bool operator==(Reach a, Reach b) { return a.carry == b.carry && a.low == b.low; }
};

struct Interval {
  uint64_t start = 0;
  Reach end;
  uint32_t id = 0;  // the caller's: a section index, a segment's rank
};

inline bool Contains(const Interval& window, const Interval& point) {
  return point.start >= window.start && point.end <= window.end;
}

// For every point, the smallest window id among the windows that contain
// it, lowered into first[point.id] (which the caller sized and filled).
void LowerToFirstWindow(const std::vector<Interval>& points, const std::vector<Interval>& windows,
                        std::vector<uint32_t>& first);

// Folds, for every window, the values of the points it contains:
// out[window.id] = combine(out[window.id], value[point.id]) for each such
// point. Combine must be associative and commutative, and combining with
// the identity must change nothing.
template <typename T, typename Combine>
void FoldContained(const std::vector<Interval>& points, const std::vector<Interval>& windows,
                   const std::vector<T>& value, T identity, Combine combine, std::vector<T>& out);

// Points that are switched on one by one; asks for the first switched-on
// point, in (start, id) order, that a window contains.
class FirstPointIndex {
 public:
  explicit FirstPointIndex(std::vector<Interval> points);
  // Switches on the point of that id; ids not given at construction are
  // ignored.
  void enable(uint32_t id);
  // The id of the first enabled point inside the window; false when none.
  bool first_inside(const Interval& window, uint32_t& id) const;
  // The (start, id) order key of an id given at construction.
  const Interval* point(uint32_t id) const;

 private:
  bool leftmost(std::size_t node, std::size_t lo, std::size_t hi, std::size_t from, Reach end,
                std::size_t& found) const;

  std::vector<Interval> points_;       // sorted by (start, id)
  std::vector<uint32_t> slot_of_id_;   // id -> position in points_, or kNone
  std::vector<Reach> min_end_;         // segment tree over positions: least enabled end
  std::size_t leaves_ = 1;
};

// Fenwick tree over positions 0..n-1 folding a commutative monoid over
// prefixes [0, i].
template <typename T, typename Combine>
class PrefixFold {
 public:
  PrefixFold(std::size_t n, T identity, Combine combine) : tree_(n + 1, identity), identity_(identity), combine_(combine) {}
  void add(std::size_t i, const T& v) {
    for (++i; i < tree_.size(); i += i & (~i + 1)) tree_[i] = combine_(tree_[i], v);
  }
  T prefix(std::size_t i) const {  // positions 0..i
    T acc = identity_;
    for (++i; i > 0; i -= i & (~i + 1)) acc = combine_(acc, tree_[i]);
    return acc;
  }

 private:
  std::vector<T> tree_;
  T identity_;
  Combine combine_;
};

namespace window_queries_internal {

// Pointers to the intervals, in the order of less.
template <typename Less>
std::vector<const Interval*> SortedBy(const std::vector<Interval>& intervals, Less less) {
  std::vector<const Interval*> out;
  out.reserve(intervals.size());
  for (const Interval& i : intervals) out.push_back(&i);
  std::sort(out.begin(), out.end(), less);
  return out;
}
inline bool ByStart(const Interval* a, const Interval* b) { return a->start < b->start; }
inline bool ByEnd(const Interval* a, const Interval* b) { return a->end < b->end; }

}  // namespace window_queries_internal

template <typename T, typename Combine>
void FoldContained(const std::vector<Interval>& points, const std::vector<Interval>& windows,
                   const std::vector<T>& value, T identity, Combine combine, std::vector<T>& out) {
  using namespace window_queries_internal;
  // Points go in by increasing end, so when a window is asked every point
  // ending inside it is in; they sit at their rank by decreasing start, so
  // the points starting inside it are a prefix.
  std::vector<uint64_t> starts;
  starts.reserve(points.size());
  for (const Interval& p : points) starts.push_back(p.start);
  std::sort(starts.begin(), starts.end(), std::greater<uint64_t>());
  auto starting_at_or_after = [&](uint64_t at) {
    return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), at, std::greater<uint64_t>()) -
                                    starts.begin());
  };
  const std::vector<const Interval*> by_end = SortedBy(points, ByEnd);
  const std::vector<const Interval*> asks = SortedBy(windows, ByEnd);

  PrefixFold<T, Combine> fold(points.size(), identity, combine);
  std::vector<std::size_t> taken(starts.size(), 0);  // points already at each start rank
  std::size_t next = 0;
  for (const Interval* w : asks) {
    for (; next < by_end.size() && by_end[next]->end <= w->end; ++next) {
      const Interval& p = *by_end[next];
      const std::size_t first = starting_at_or_after(p.start) - 1;  // the last rank holding this start
      fold.add(first - taken[first]++, value[p.id]);
    }
    const std::size_t n = starting_at_or_after(w->start);
    if (n != 0) out[w->id] = combine(out[w->id], fold.prefix(n - 1));
  }
}

}  // namespace elfimage

#endif  // QDPX_ELF_SRC_WINDOW_QUERIES_H_
