#!/usr/bin/env bash
# Start-up cost of the shared definitions and the rate of id generation.
# Usage: bench/shared/run.sh [RUNS]   (release build in build-bench-shared)
set -euo pipefail
cd "$(dirname "$0")/../.."

runs=${1:-400}
build=build-bench-shared
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANTA_BENCH=ON \
  -DKORVANTA_TESTS=OFF >/dev/null
targets=(bench_startup_plain bench_startup_definitions bench_ids)
if grep -q '^build bench/shared/bench_korvanta_without_definitions:' "$build/build.ninja"; then
  targets+=(korvanta bench_korvanta_without_definitions)
fi
cmake --build "$build" --target "${targets[@]}" -j2 >/dev/null

json=$(mktemp)
trap 'rm -f "$json"' EXIT

# Median of each command from one interleaved hyperfine run, in microseconds.
compare() {
  local label=$1 without=$2 with=$3
  hyperfine -N --warmup 30 --runs "$runs" --export-json "$json" "$without" "$with" >/dev/null 2>&1
  python3 - "$json" "$label" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
without, with_ = (r["median"] * 1e6 for r in results)
print(f"{sys.argv[2]:<32} without {without:8.0f} us   with {with_:8.0f} us   "
      f"difference {with_ - without:+7.0f} us   ratio {with_ / without:5.2f}")
PY
}

echo "start-up, median of $runs runs each (hyperfine -N)"
compare "empty program" "$build/bench/shared/bench_startup_plain" \
  "$build/bench/shared/bench_startup_definitions"
if [ -x "$build/bench/shared/bench_korvanta_without_definitions" ]; then
  compare "korvanta --version" "$build/bench/shared/bench_korvanta_without_definitions --version" \
    "$build/cmd/cli/korvanta --version"
fi

echo
echo "shared objects loaded by the program with the definitions:"
ldd "$build/bench/shared/bench_startup_definitions" | awk '{print "  " $1}'

echo
"$build/bench/shared/bench_ids" --benchmark_min_time=0.2 2>/dev/null |
  awk '/^BM_/ {print "  " $0}'
