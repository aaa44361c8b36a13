// The all-at-once containment queries against asking every window about
// every point, on intervals that nest, touch, share ends, are empty and
// reach past 2^64.
#include "window_queries.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

using elfimage::Contains;
using elfimage::FirstPointIndex;
using elfimage::Interval;
using elfimage::Reach;

constexpr uint64_t kTop = std::numeric_limits<uint64_t>::max();

// Starts and sizes from a few values, so that ends meet and nest often,
// and from the top of the range, so that ends pass 2^64.
std::vector<Interval> Random(std::mt19937_64& rng, std::size_t n, bool points) {
  const uint64_t starts[] = {0, 1, 2, 3, 5, 8, kTop - 2, kTop - 1, kTop};
  const uint64_t sizes[] = {0, 1, 2, 3, 6, kTop};
  std::vector<Interval> out;
  for (std::size_t i = 0; i < n; ++i) {
    const uint64_t start = starts[rng() % (sizeof(starts) / sizeof(starts[0]))];
    uint64_t size = sizes[rng() % (sizeof(sizes) / sizeof(sizes[0]))];
    if (points) size = std::max<uint64_t>(size, 1);  // how sections are keyed
    out.push_back({start, Reach::Of(start, size), static_cast<uint32_t>(i)});
  }
  return out;
}

TEST(WindowQueries, ReachOrdersPastTwoToTheSixtyFourth) {
  EXPECT_TRUE(Reach::Of(kTop, 1) == (Reach{true, 0}));
  EXPECT_TRUE(Reach::Of(kTop - 1, 1) < Reach::Of(kTop, 1));
  EXPECT_TRUE(Reach::Of(kTop, kTop) < Reach::Infinite());
  // [top, top + 1) lies inside [top - 1, top - 1 + 2), not inside [0, top).
  const Interval point{kTop, Reach::Of(kTop, 1), 0};
  EXPECT_TRUE(Contains({kTop - 1, Reach::Of(kTop - 1, 2), 0}, point));
  EXPECT_FALSE(Contains({0, Reach::Of(0, kTop), 0}, point));
}

TEST(WindowQueries, AgreeWithAskingEveryPair) {
  std::mt19937_64 rng(20240611);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<Interval> points = Random(rng, 1 + rng() % 40, true);
    const std::vector<Interval> windows = Random(rng, rng() % 20, false);

    // The first window of each point.
    std::vector<uint32_t> first(points.size(), std::numeric_limits<uint32_t>::max());
    elfimage::LowerToFirstWindow(points, windows, first);
    for (const Interval& p : points) {
      uint32_t expect = std::numeric_limits<uint32_t>::max();
      for (const Interval& w : windows) {
        if (Contains(w, p)) expect = std::min(expect, w.id);
      }
      EXPECT_EQ(first[p.id], expect) << "point " << p.id;
    }

    // Counts and sums of the points each window contains.
    std::vector<uint64_t> value(points.size());
    for (const Interval& p : points) value[p.id] = uint64_t{1} << (p.id % 20);
    std::vector<uint64_t> sum(windows.size(), 0);
    elfimage::FoldContained(points, windows, value, uint64_t{0}, [](uint64_t a, uint64_t b) { return a + b; }, sum);
    for (const Interval& w : windows) {
      uint64_t expect = 0;
      for (const Interval& p : points) {
        if (Contains(w, p)) expect += value[p.id];
      }
      EXPECT_EQ(sum[w.id], expect) << "window " << w.id;
    }

    // The first enabled point of each window, as points are enabled.
    FirstPointIndex index(points);
    std::vector<bool> enabled(points.size(), false);
    for (int step = 0; step < 10; ++step) {
      const uint32_t id = static_cast<uint32_t>(rng() % points.size());
      index.enable(id);
      enabled[id] = true;
      for (const Interval& w : windows) {
        const Interval* expect = nullptr;
        for (const Interval& p : points) {
          if (!enabled[p.id] || !Contains(w, p)) continue;
          if (expect == nullptr || p.start < expect->start || (p.start == expect->start && p.id < expect->id)) {
            expect = &p;
          }
        }
        uint32_t got = 0;
        ASSERT_EQ(index.first_inside(w, got), expect != nullptr) << "window " << w.id;
        if (expect != nullptr) {
          EXPECT_EQ(got, expect->id) << "window " << w.id;
        }
      }
    }
  }
}

}  // namespace
