#include <benchmark/benchmark.h>

#include "pkg/ids/ids.h"

namespace {

// Ids within one millisecond: the monotonic step path.
void BM_MakeSameMillisecond(benchmark::State& state) {
  ids::MonotonicEntropy entropy(1, 0);
  for (auto _ : state) {
    auto id = ids::Make(1'700'000'000'000, entropy);
    if (!id) {
      // Running out needs about 2^48 ids in one millisecond; start afresh if it ever happens.
      entropy = ids::MonotonicEntropy(2, 0);
      continue;
    }
    benchmark::DoNotOptimize(*id);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MakeSameMillisecond);

// Ids of distinct milliseconds: fresh entropy each time.
void BM_MakeNewMillisecond(benchmark::State& state) {
  ids::MonotonicEntropy entropy(1, 0);
  std::uint64_t ms = 1'700'000'000'000;
  for (auto _ : state) benchmark::DoNotOptimize(ids::Make(ms++, entropy));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MakeNewMillisecond);

// The process's source: clock, lock and id.
void BM_New(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ids::New());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_New)->Threads(1)->Threads(2);

void BM_NewAsText(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ids::New()->String());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NewAsText);

void BM_Parse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ids::Parse("01ARZ3NDEKTSV4RRFFQ69G5FAV"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Parse);

}  // namespace

BENCHMARK_MAIN();
