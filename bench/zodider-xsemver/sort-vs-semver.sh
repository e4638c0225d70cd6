#!/usr/bin/env bash
# Sorts 200,000 generated semver-compatible versions with `zodider xsemver sort` and with the npm
# package semver, in paired rounds:
#   in-process     the library's batch sort through bench_zodider_xsemver, against node parsing every
#                  text once with semver and sorting the parsed versions, after five warm-up
#                  rounds (median of three)
#   whole process  reading standard input to printing the sorted list; outputs compared
# Wall time first, processor time beside it, peak memory of the whole processes.
# semver is installed with npm into a temporary folder.
# Usage: bench/zodider-xsemver/sort-vs-semver.sh [BUILD_DIR]   (default build-bench, a Release build)
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build-bench}
count=200000
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANTA_BENCH=ON \
  -DKORVANTA_TESTS=OFF >/dev/null
cmake --build "$build" --target zodider bench_zodider_xsemver >/dev/null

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

# The peer: parse every text once, sort the parsed versions (a stable sort), print the texts.
#   node sort.js                 standard input to standard output
#   node sort.js FILE W N        W warm-up rounds, then the median of N: "WALL_MS CPU_MS"
cat >"$tmp/sort.js" <<JS
const semver = require('$tmp/node_modules/semver');
const fs = require('fs');
const sortOnce = (lines) =>
  lines.map((l) => new semver.SemVer(l)).sort((a, b) => a.compare(b));
const readLines = (source) => fs.readFileSync(source, 'utf8').split('\n').filter((l) => l !== '');
if (process.argv.length <= 2) {
  process.stdout.write(sortOnce(readLines(0)).map((v) => v.raw).join('\n') + '\n');
} else {
  const lines = readLines(process.argv[2]);
  const [warmups, rounds] = [Number(process.argv[3]), Number(process.argv[4])];
  for (let i = 0; i < warmups; i++) sortOnce(lines);
  const wall = [], cpu = [];
  for (let i = 0; i < rounds; i++) {
    const startCpu = process.cpuUsage();
    const start = process.hrtime.bigint();
    sortOnce(lines);
    wall.push(Number(process.hrtime.bigint() - start) / 1e6);
    const used = process.cpuUsage(startCpu);
    cpu.push((used.user + used.system) / 1e3);
  }
  const median = (values) => values.sort((a, b) => a - b)[values.length >> 1];
  console.log(median(wall).toFixed(1), median(cpu).toFixed(1));
}
JS

cat >"$tmp/plan.json" <<JSON
{"title": "xsemver sort (semver $peer_version, node $(node --version))",
 "input": "$tmp/versions.txt", "rounds": 5,
 "ours": {"name": "zodider",
          "in_process": ["$build/bench/zodider-xsemver/bench_zodider_xsemver", "--benchmark_filter=^BM_SortFile\$",
                         "--benchmark_format=json", "--benchmark_min_time=1"],
          "in_process_format": "benchmark",
          "whole": ["$build/cmd/zodider/zodider", "xsemver", "sort"]},
 "peer": {"name": "node",
          "in_process": ["node", "$tmp/sort.js", "$tmp/versions.txt", "5", "3"],
          "whole": ["node", "$tmp/sort.js"]}}
JSON
ZODIDER_SORT_INPUT="$tmp/versions.txt" python3 bench/paired_runs.py "$tmp/plan.json"
