// Parse, compare, constraint check and whole-file sort of extended semantic versions.
// BM_SortFile sorts the lines of the file named by ZODIDER_SORT_INPUT (sort-vs-semver.sh makes
// one); without it, generated versions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "pkg/zodider/xsemver/constraints.h"
#include "pkg/zodider/xsemver/sort.h"
#include "pkg/zodider/xsemver/version.h"

namespace {

namespace xsemver = zodider::xsemver;

// The seed is fixed, so every run times the same versions, and a smaller count gives the first
// part of a larger list.
std::vector<std::string> generatedVersions(std::size_t count) {
  std::mt19937 random(42);
  const char* tags[] = {"alpha", "beta", "rc"};
  std::vector<std::string> versions;
  for (std::size_t i = 0; i < count; ++i) {
    // These ranges allow 20 * 50 * 100 = 100,000 different cores, so the 200,000 versions of
    // BM_SortFile must repeat many and the sort also meets equal cores.
    std::string text = std::to_string(random() % 20) + "." + std::to_string(random() % 50) + "." +
                       std::to_string(random() % 100);
    // About one version in four gets a pre-release and, independently, one in eight gets build
    // metadata, as in "3.17.42-rc.5+build.120".
    if (random() % 4 == 0)
      text += std::string("-") + tags[random() % 3] + "." + std::to_string(random() % 10);
    if (random() % 8 == 0) text += "+build." + std::to_string(random() % 1000);
    versions.push_back(text);
  }
  return versions;
}

// Each result is dereferenced without a check, so every text must parse. Callers run this before
// their timed loop, which keeps parsing out of the figures.
std::vector<xsemver::Version> parsedVersions(const std::vector<std::string>& texts) {
  std::vector<xsemver::Version> versions;
  for (const auto& text : texts) versions.push_back(*xsemver::ParseVersion(text));
  return versions;
}

void BM_ParseVersion(benchmark::State& state) {
  const auto texts = generatedVersions(1024);
  // The benchmark argument picks the mode: 0 is loose, 1 is strict.
  const xsemver::ParseOptions options{.strict = state.range(0) == 1};
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(xsemver::ParseVersion(texts[i++ % texts.size()], options));
  }
  state.SetLabel(options.strict ? "strict" : "loose");
}
BENCHMARK(BM_ParseVersion)->Arg(0)->Arg(1);

void BM_CompareTo(benchmark::State& state) {
  const auto versions = parsedVersions(generatedVersions(1024));
  std::size_t i = 0;
  for (auto _ : state) {
    // The second index is 3 for i = 0 and 10 for i = 1. The two indexes differ by 6i + 3, which is
    // odd and so no multiple of 1024: a version is never compared with itself.
    benchmark::DoNotOptimize(versions[i % 1024].CompareTo(versions[(i * 7 + 3) % 1024]));
    ++i;
  }
}
BENCHMARK(BM_CompareTo);

void BM_ParseConstraints(benchmark::State& state) {
  const std::string texts[] = {"^1.2.3", ">= 1.2, < 2 || 3.x", "1.2 - 1.4.5", "~1.2, != 1.2.7"};
  std::size_t i = 0;
  // The modulus must match the number of texts. The reported time is an average over the four
  // forms.
  for (auto _ : state) benchmark::DoNotOptimize(xsemver::ParseConstraints(texts[i++ % 4]));
}
BENCHMARK(BM_ParseConstraints);

void BM_CheckConstraints(benchmark::State& state) {
  // Generated majors run from 0 to 19, so those from 10 up lie outside all three alternatives.
  const auto constraints = *xsemver::ParseConstraints(">= 1.2, < 5 || ^7.x || 9.1 - 9.4");
  const auto versions = parsedVersions(generatedVersions(1024));
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(constraints.Check(versions[i++ % 1024]));
}
BENCHMARK(BM_CheckConstraints);

// Parse every line and order them the way `zodider xsemver sort` does: the library's batch entry
// on views of the texts.
void BM_SortFile(benchmark::State& state) {
  std::vector<std::string> lines;
  if (const char* path = std::getenv("ZODIDER_SORT_INPUT")) {
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) lines.push_back(line);
  } else {
    lines = generatedVersions(200000);
  }
  // The views point into lines, which must stay unchanged while they are in use.
  const std::vector<std::string_view> texts(lines.begin(), lines.end());
  for (auto _ : state) benchmark::DoNotOptimize(xsemver::SortOrder(texts));
  // Counts lines rather than sorts, so the rate is comparable between inputs of different length.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
}
BENCHMARK(BM_SortFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
