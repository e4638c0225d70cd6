// Reading the embedded store: whole files in 32 KiB reads against the limit of inflating the
// same members in a tight loop, a backward seek near the end of the largest file, and Open of
// every path.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "pkg/templates/fs_generated.h"

namespace {

using namespace templates;

constexpr std::size_t kReadSize = 32 * 1024;

// Sums the uncompressed sizes of the files. Both throughput benchmarks report this same total,
// which makes their bytes per second comparable although one goes through the file interface and
// the other calls zlib directly.
std::int64_t textBytes() {
  std::int64_t total = 0;
  for (const PathEntry& entry : TemplateFS.Entries()) {
    if (!entry.info->IsDir()) total += entry.info->Size();
  }
  return total;
}

void BM_ReadEveryFile(benchmark::State& state) {
  std::vector<char> buffer(kReadSize);
  for (auto _ : state) {
    for (const PathEntry& entry : TemplateFS.Entries()) {
      if (entry.info->IsDir()) continue;
      auto file = std::move(*TemplateFS.Open(entry.path));
      // Read reports the end of the file through error too, so this loop drains the file; each
      // read overwrites the last one in the buffer.
      while (!file->Read(buffer).error) {
      }
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * textBytes());
}
BENCHMARK(BM_ReadEveryFile);

// The limit: one inflater reset per member, output straight into the buffer, plain texts
// copied.
void BM_InflateLimit(benchmark::State& state) {
  std::vector<char> buffer(kReadSize);
  z_stream stream{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // format.
  inflateInit2(&stream, 16 + MAX_WBITS);
  for (auto _ : state) {
    for (const PathEntry& entry : TemplateFS.Entries()) {
      if (entry.info->IsDir()) continue;
      const HasGzipBytes* gzip = AsGzipBytes(*entry.info);
      if (gzip == nullptr) {
        const auto& plain = dynamic_cast<const FileInfo&>(*entry.info);
        std::memcpy(buffer.data(), plain.Content().data(),
                    std::min(buffer.size(), plain.Content().size()));
        continue;
      }
      // A reset keeps the memory the inflater has allocated, so members after the first pay no new
      // set-up.
      inflateReset(&stream);
      // The cast drops const only to fit zlib's pointer type; inflate reads its input and does not
      // write to it.
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzip->GzipBytes().data()));
      stream.avail_in = static_cast<uInt>(gzip->GzipBytes().size());
      int result = Z_OK;
      // Each pass hands inflate the whole buffer again and overwrites the previous output. The
      // loop ends when the result is no longer Z_OK, normally with Z_STREAM_END: a member of 100
      // KiB takes four passes.
      while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_out = static_cast<uInt>(buffer.size());
        result = inflate(&stream, Z_NO_FLUSH);
      }
    }
    benchmark::ClobberMemory();
  }
  inflateEnd(&stream);
  state.SetBytesProcessed(state.iterations() * textBytes());
}
BENCHMARK(BM_InflateLimit);

void BM_BackwardSeekNearEnd(benchmark::State& state) {
  const PathEntry* largest = nullptr;
  for (const PathEntry& entry : TemplateFS.Entries()) {
    // The strict comparison keeps the first of several files of equal size.
    if (!entry.info->IsDir() &&
        (largest == nullptr || entry.info->Size() > largest->info->Size())) {
      largest = &entry;
    }
  }
  auto file = std::move(*TemplateFS.Open(largest->path));
  char buffer[64];
  file->Seek(0, kSeekEnd);
  file->Read(buffer);  // the reader now stands at the end
  for (auto _ : state) {
    // Reading the last 64 bytes brings the reader back to the end, so each iteration repeats the
    // same backward step.
    file->Seek(-static_cast<std::int64_t>(sizeof buffer), kSeekEnd);
    benchmark::DoNotOptimize(file->Read(buffer));
  }
  state.SetLabel(std::string(largest->path));
}
BENCHMARK(BM_BackwardSeekNearEnd);

// Directories are opened as well, so the item count is the number of entries, not of files.
void BM_OpenEveryPath(benchmark::State& state) {
  for (auto _ : state) {
    for (const PathEntry& entry : TemplateFS.Entries()) {
      benchmark::DoNotOptimize(TemplateFS.Open(entry.path));
    }
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(TemplateFS.Entries().size()));
}
BENCHMARK(BM_OpenEveryPath);

}  // namespace

BENCHMARK_MAIN();
