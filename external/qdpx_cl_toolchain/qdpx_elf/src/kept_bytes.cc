#include "kept_bytes.h"

#include <algorithm>
#include <cstring>

namespace elfimage {
namespace {

uint64_t End(const Placed& p) { return p.offset + p.length; }

// Where a run's bytes lie in the input.
uint64_t From(const Placed& run, const Written& w) { return static_cast<uint64_t>(run.bytes - w.input); }

// Offset in the saved file minus offset in the input, modulo 2^64: runs at
// the same distance agree wherever they overlap.
uint64_t Distance(const Placed& run, const Written& w) { return run.offset - From(run, w); }

// Whether a piece may lie over the kept bytes in [from, to): only with
// the same bytes.
bool PieceFits(const Placed& kept, const Placed& piece, uint64_t from, uint64_t to) {
  return std::memcmp(kept.bytes + (from - kept.offset), piece.bytes + (from - piece.offset),
                     static_cast<std::size_t>(to - from)) == 0;
}

// Whether a header may lie over the kept bytes in [from, to): only where
// they are the same header of the input, kept in the place it had.
bool HeaderFits(const Placed& kept, const Header& h, uint64_t from, uint64_t to, const Written& w) {
  return Distance(kept, w) == 0 && from >= h.input.first && to <= h.input.second;
}

bool WrittenFits(const std::vector<Placed>& kept, const Written& w) {
  const std::vector<Placed>& pieces = *w.pieces;
  for (const Placed& k : kept) {
    for (const Header& h : w.headers) {
      const uint64_t from = std::max(h.saved.first, k.offset), to = std::min(h.saved.second, End(k));
      if (from < to && !HeaderFits(k, h, from, to, w)) return false;
    }
    // Pieces are disjoint and by offset, so their ends are in order too.
    auto it = std::partition_point(pieces.begin(), pieces.end(), [&](const Placed& p) { return End(p) <= k.offset; });
    for (; it != pieces.end() && it->offset < End(k); ++it) {
      const uint64_t from = std::max(it->offset, k.offset), to = std::min(End(*it), End(k));
      if (!PieceFits(k, *it, from, to)) return false;
    }
  }
  return true;
}

}  // namespace

bool MergeKeptRuns(std::vector<Placed>& runs, const Written& w) {
  runs.erase(std::remove_if(runs.begin(), runs.end(), [](const Placed& r) { return r.length == 0; }), runs.end());
  std::sort(runs.begin(), runs.end(), [&](const Placed& a, const Placed& b) {
    const uint64_t da = Distance(a, w), db = Distance(b, w);
    return da != db ? da < db : a.offset < b.offset;
  });
  std::vector<Placed> merged;
  for (const Placed& r : runs) {
    if (!merged.empty() && Distance(merged.back(), w) == Distance(r, w) && r.offset <= End(merged.back())) {
      merged.back().length = static_cast<std::size_t>(std::max(End(merged.back()), End(r)) - merged.back().offset);
    } else {
      merged.push_back(r);
    }
  }
  std::sort(merged.begin(), merged.end(), [](const Placed& a, const Placed& b) { return a.offset < b.offset; });
  for (std::size_t i = 1; i < merged.size(); ++i) {
    if (merged[i].offset < End(merged[i - 1])) return false;  // at another distance: it maps other bytes
  }
  if (!WrittenFits(merged, w)) return false;
  runs = std::move(merged);
  return true;
}

}  // namespace elfimage
