#!/usr/bin/env bash
# Sorts 200,000 generated semver-compatible versions with `zodider xsemver sort` and with the npm
# package semver, in-process and as whole processes, and prints the figures side by side.
# Usage: bench/xsemver/sort-vs-semver.sh [BUILD_DIR]   (default build-bench, a Release build)
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build-bench}
count=200000
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANTA_BENCH=ON \
  -DKORVANTA_TESTS=OFF >/dev/null
cmake --build "$build" --target zodider bench_xsemver >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
npm install --silent --no-audit --no-fund --prefix "$tmp" semver >/dev/null
peer_version=$(node -p "require('$tmp/node_modules/semver/package.json').version")

# The same generated input for both sides: MAJOR.MINOR.PATCH, a quarter with a pre-release,
# an eighth with build metadata, from a fixed seed.
cat >"$tmp/generate.js" <<'JS'
let seed = 12345;
const next = (n) => {  // mulberry32
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) % n;
};
const tags = ['alpha', 'beta', 'rc'];
const lines = [];
for (let i = 0; i < Number(process.argv[2]); i++) {
  let v = `${next(30)}.${next(60)}.${next(200)}`;
  if (next(4) === 0) v += `-${tags[next(3)]}.${next(12)}`;
  if (next(8) === 0) v += `+build.${next(1000)}`;
  lines.push(v);
}
process.stdout.write(lines.join('\n') + '\n');
JS
node "$tmp/generate.js" "$count" >"$tmp/versions.txt"

# The peer, in one process: read, sort, write. MODE=compare sorts the texts with semver.compare
# (the package's comparison, parsing on each call); MODE=parsed parses once and sorts the objects.
cat >"$tmp/sort.js" <<JS
const semver = require('$tmp/node_modules/semver');
const fs = require('fs');
const lines = fs.readFileSync(0, 'utf8').split('\n').filter((l) => l !== '');
const mode = process.argv[2];
const timed = process.argv[3] !== undefined;
const runs = Number(process.argv[3] || 1);
let sorted, best = Infinity;
for (let r = 0; r < runs; r++) {
  const start = process.cpuUsage();
  if (mode === 'parsed') {
    const parsed = lines.map((l) => new semver.SemVer(l));
    sorted = parsed.sort((a, b) => a.compare(b)).map((v) => v.raw);
  } else {
    sorted = lines.slice().sort(semver.compare);
  }
  const used = process.cpuUsage(start);
  best = Math.min(best, (used.user + used.system) / 1e3);
}
if (timed) console.log(best.toFixed(1));
else process.stdout.write(sorted.join('\n') + '\n');
JS

ours_ms=$(ZODIDER_SORT_INPUT="$tmp/versions.txt" "$build/bench/xsemver/bench_xsemver" \
  --benchmark_filter=BM_SortFile --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_format=csv 2>/dev/null | awk -F, '/BM_SortFile_mean/ {print $4; exit}')
# semver.compare parses both texts on every call, which takes long: one run of it is enough.
peer_compare_ms=$(node "$tmp/sort.js" compare 1 <"$tmp/versions.txt")
peer_parsed_ms=$(node "$tmp/sort.js" parsed 3 <"$tmp/versions.txt")

"$build/cmd/zodider/zodider" xsemver sort <"$tmp/versions.txt" >"$tmp/ours.txt"
node "$tmp/sort.js" parsed <"$tmp/versions.txt" >"$tmp/peer.txt"
same=$(cmp -s "$tmp/ours.txt" "$tmp/peer.txt" && echo yes || echo NO)

# Least processor time (user + system) in milliseconds of RUNS runs of a command reading the input.
best_of() {
  local runs=$1 best=
  shift
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%U %S' -o "$tmp/time" "$@" <"$tmp/versions.txt" >/dev/null
    local ms
    ms=$(awk '{ printf "%d", ($1 + $2) * 1000 }' "$tmp/time")
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}
whole_ours=$(best_of 5 "$build/cmd/zodider/zodider" xsemver sort)
whole_parsed=$(best_of 5 node "$tmp/sort.js" parsed)
whole_compare=$(best_of 1 node "$tmp/sort.js" compare)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1fx", a / b }'; }
row() { printf '  %-36s %10.1f ms%s\n' "$1" "$2" "${3:+   zodider $3 faster}"; }
echo "Sorting $count versions (semver $peer_version, node $(node --version)); same output: $same"
echo
echo "Processor time (user + system), so that a busy machine skews both sides alike."
echo
echo "In-process, parse and sort (zodider: mean of 3; semver: best of 3, compare: 1 run):"
row "zodider xsemver library" "$ours_ms"
row "semver, parsed once, a.compare(b)" "$peer_parsed_ms" "$(ratio "$peer_parsed_ms" "$ours_ms")"
row "semver, texts sorted by compare" "$peer_compare_ms" "$(ratio "$peer_compare_ms" "$ours_ms")"
echo
echo "Whole processes, stdin to stdout (best of 5; compare: 1 run):"
row "zodider xsemver sort" "$whole_ours"
row "node + semver, parsed once" "$whole_parsed" "$(ratio "$whole_parsed" "$whole_ours")"
row "node + semver, texts by compare" "$whole_compare" "$(ratio "$whole_compare" "$whole_ours")"
