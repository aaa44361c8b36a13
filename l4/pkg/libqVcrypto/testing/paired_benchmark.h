// Ours beside a reference in one benchmark, call by call: each iteration
// times one call of each, in alternating order, so that the load of a
// shared machine falls on both alike. Counters: the median time of each
// (microseconds) and their ratio, reference ÷ ours (1.0 is as fast, above
// 1.0 faster than the reference). The benchmark's own time is the pair's.
#ifndef QV_CRYPTO_TESTING_PAIRED_BENCHMARK_H
#define QV_CRYPTO_TESTING_PAIRED_BENCHMARK_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace qv::testing {

inline double MedianOf(std::vector<double> *v) {
  if (v->empty()) return 0;
  std::nth_element(v->begin(), v->begin() + v->size() / 2, v->end());
  return (*v)[v->size() / 2];
}

template <typename Ours, typename Reference>
void PairedRatio(benchmark::State &state, Ours ours, Reference reference) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> ours_us, reference_us;
  auto timed = [](auto &&call, std::vector<double> *into) {
    const Clock::time_point start = Clock::now();
    call();
    into->push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  };
  bool ours_first = true;
  for (auto _ : state) {
    if (ours_first) {
      timed(ours, &ours_us);
      timed(reference, &reference_us);
    } else {
      timed(reference, &reference_us);
      timed(ours, &ours_us);
    }
    ours_first = !ours_first;
  }
  const double mine = MedianOf(&ours_us), theirs = MedianOf(&reference_us);
  state.counters["ours_us"] = mine;
  state.counters["openssl_us"] = theirs;
  state.counters["ratio"] = mine > 0 ? theirs / mine : 0;
}

// A case of one operation: a callable type made once, called each
// iteration.
template <typename Op>
void RunOp(benchmark::State &state) {
  Op op;
  for (auto _ : state) op();
}

// Two such types paired call by call.
template <typename Ours, typename Reference>
void Paired(benchmark::State &state) {
  Ours ours;
  Reference reference;
  PairedRatio(state, std::ref(ours), std::ref(reference));
}

}  // namespace qv::testing

#endif
