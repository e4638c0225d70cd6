// The finished catalogue: text bytes, held bytes and their ratio next to the reference
// catalogue, and the time to render every member once with its sample data.
//
// Usage: bench_catalogue [ROUNDS]   (default 20 rounds; the median round is reported)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pkg/templates/fs_generated.h"
#include "pkg/templates/render/render.h"
#include "pkg/templates/samples/samples.h"

namespace {

// The reference catalogue's figures.
constexpr double kReferenceTextBytes = 203287;
// Held bytes over text bytes gives the ratio in the reference row: 73786 / 203287 prints as 0.363.
constexpr double kReferenceHeldBytes = 73786;

// Owns its copy of the path and the sample data, so the timed rounds build neither.
struct Member {
  std::string path;
  nlohmann::json data;
};

}  // namespace

int main(int argc, char** argv) {
  // atoi yields 0 for text that is not a number, and max lifts that, like a negative count, to 1.
  // At least one round must run, since the figures at the end index into roundMs.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  std::size_t files = 0, heldCompressed = 0, textBytes = 0, heldBytes = 0;
  std::vector<Member> members;
  for (const auto& entry : templates::TemplateFS.Entries()) {
    if (entry.info->IsDir()) continue;
    ++files;
    textBytes += static_cast<std::size_t>(entry.info->Size());
    // A member held as gzip counts with its compressed size, any other with its full text size, so
    // the ratio covers the store as a whole.
    if (const auto* gzip = templates::AsGzipBytes(*entry.info)) {
      ++heldCompressed;
      heldBytes += gzip->GzipBytes().size();
    } else {
      heldBytes += static_cast<std::size_t>(entry.info->Size());
    }
    auto data = templates::samples::For(entry.path);
    // A member without sample data ends the run before any figure is printed, so the totals cover
    // the full set or do not appear.
    if (!data) {
      std::fprintf(stderr, "bench_catalogue: %s\n", data.error().Message().c_str());
      return 1;
    }
    members.push_back({std::string(entry.path), std::move(*data)});
  }

  std::printf("%-22s %12s %12s %8s %6s %6s\n", "catalogue", "text bytes", "held bytes", "ratio",
              "files", "gzip");
  std::printf("%-22s %12.0f %12.0f %8.3f %6d %6d\n", "reference", kReferenceTextBytes,
              kReferenceHeldBytes, kReferenceHeldBytes / kReferenceTextBytes, 164, 144);
  std::printf("%-22s %12zu %12zu %8.3f %6zu %6zu\n", "this store", textBytes, heldBytes,
              static_cast<double>(heldBytes) / static_cast<double>(textBytes), files,
              heldCompressed);
  // Below 1 means that this store has fewer bytes than the reference.
  std::printf("%-22s %12.3f %12.3f\n", "this / reference", textBytes / kReferenceTextBytes,
              heldBytes / kReferenceHeldBytes);

  // Each round loads and renders every member from the store, decompressing as it reads.
  std::vector<double> roundMs;
  std::size_t outputBytes = 0;
  for (int round = 0; round < rounds; ++round) {
    // Starting again from zero leaves the output of one round in the final figure, not the sum
    // over the rounds.
    outputBytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const Member& member : members) {
      auto rendered =
          templates::render::RenderMember(templates::TemplateFS, member.path, member.data);
      if (!rendered) {
        std::fprintf(stderr, "bench_catalogue: %s\n", rendered.error().Message().c_str());
        return 1;
      }
      outputBytes += rendered->size();
    }
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    roundMs.push_back(took.count());
  }
  // Sorting puts the minimum first and the maximum last. With an even count the median is the
  // upper of the two middle values: for 20 rounds, index 10.
  std::sort(roundMs.begin(), roundMs.end());
  std::printf("\nrender every member once (%zu members, %zu bytes out), %d rounds:\n",
              members.size(), outputBytes, rounds);
  // The factor 1000 turns milliseconds into microseconds: a 50 ms median over 200 members is 250.0
  // us each.
  std::printf("  median %.2f ms   min %.2f ms   max %.2f ms   (%.1f us per member)\n",
              roundMs[roundMs.size() / 2], roundMs.front(), roundMs.back(),
              1000 * roundMs[roundMs.size() / 2] / static_cast<double>(members.size()));
  return 0;
}
