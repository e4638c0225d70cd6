// Parse, compare, check and sort of Maven versions.
//
// BM_SortFile reads the versions to sort from the file named by MAVEN_BENCH_VERSIONS (one per
// line, as sort.sh writes them); without it, it sorts 200,000 generated versions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "pkg/zodider/maven/constraints.h"
#include "pkg/zodider/maven/sort.h"
#include "pkg/zodider/maven/testdata/generated_versions.h"
#include "pkg/zodider/maven/version.h"

namespace {

namespace maven = zodider::maven;

const std::vector<std::string>& texts() {
  static const auto generated = [] {
    auto versions = maven::testdata::GenerateConventionalVersions(4096, 1);
    for (const char* text : {"1.2.3", "2.0.0-RC1", "1.5-SNAPSHOT", "3.1.4.Final", "1.0-beta-2",
                             "5.3.27.RELEASE", "32.1.2-jre", "2.15.0-rc1", "1.0.0-M3"}) {
      versions.push_back(text);
    }
    return versions;
  }();
  return generated;
}

std::vector<maven::Version> parsed() {
  std::vector<maven::Version> versions;
  for (const auto& text : texts()) versions.push_back(*maven::Version::Parse(text));
  return versions;
}

void BM_Parse(benchmark::State& state) {
  const auto& input = texts();
  std::size_t i = 0;
  for (auto _ : state) {
    auto version = maven::Version::Parse(input[i++ % input.size()]);
    benchmark::DoNotOptimize(version);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Parse);

void BM_Compare(benchmark::State& state) {
  const auto versions = parsed();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& a = versions[i % versions.size()];
    const auto& b = versions[(i * 7 + 3) % versions.size()];
    benchmark::DoNotOptimize(a.CompareTo(b));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Compare);

void BM_Check(benchmark::State& state) {
  const auto versions = parsed();
  const auto constraints = *maven::Constraints::Parse("1.0 - 2.5, != 1.5, > 1.0-rc-1");
  std::size_t i = 0;
  for (auto _ : state) {
    auto result = constraints.Check(versions[i++ % versions.size()]);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Check);

void BM_ParseConstraints(benchmark::State& state) {
  for (auto _ : state) {
    auto constraints = maven::Constraints::Parse(">= 1.0, < 2.0-rc1, != 1.5");
    benchmark::DoNotOptimize(constraints);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseConstraints);

// Reads and sorts a whole list the way `zodider maven sort` does, minus reading and writing the
// lines: the library's batch entry on views of the texts.
void BM_SortFile(benchmark::State& state) {
  std::vector<std::string> lines;
  if (const char* path = std::getenv("MAVEN_BENCH_VERSIONS")) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  } else {
    lines = maven::testdata::GenerateConventionalVersions(200000, 2);
  }
  const std::vector<std::string_view> texts(lines.begin(), lines.end());
  for (auto _ : state) {
    auto order = maven::SortOrder(texts);
    benchmark::DoNotOptimize(order->data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
}
BENCHMARK(BM_SortFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
