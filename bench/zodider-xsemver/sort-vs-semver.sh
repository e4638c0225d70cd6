#!/usr/bin/env bash
# Sorts 200,000 semver-compatible versions of each shape with `zodider xsemver sort` and with the
# npm package semver, in paired rounds:
#   in-process     the library's batch sort through bench_zodider_xsemver, against node parsing every
#                  text once with semver and sorting the parsed versions, after five warm-up
#                  rounds (median of three)
#   whole process  reading standard input to printing the sorted list; outputs compared
# Wall time first, processor time beside it, peak memory and page faults of the whole processes.
# The shapes (bench/zodider-shapes/shapes.py xsemver --list) are generated when the benchmark
# runs: generated, repeats, registry, wide, prereleases, dates, mixed; all of them without SHAPE.
# BASELINE=path/to/zodider also sorts each input with another build, whose output must be
# byte-identical. ROUNDS sets the paired rounds (default 5).
# semver is installed with npm into a temporary folder.
# Usage: bench/zodider-xsemver/sort-vs-semver.sh [BUILD_DIR [SHAPE...]]
#        (BUILD_DIR defaults to build-bench, a Release build)
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build-bench}
shift || true
shapes=("$@")
if [ ${#shapes[@]} -eq 0 ]; then
  mapfile -t shapes < <(python3 bench/zodider-shapes/shapes.py xsemver --list)
fi
count=200000
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANTA_BENCH=ON \
  -DKORVANTA_TESTS=OFF >/dev/null
cmake --build "$build" --target zodider bench_zodider_xsemver >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
npm install --silent --no-audit --no-fund --prefix "$tmp" semver >/dev/null
peer_version=$(node -p "require('$tmp/node_modules/semver/package.json').version")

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

baseline=""
if [ -n "${BASELINE:-}" ]; then
  baseline=", \"baseline\": {\"name\": \"$BASELINE\", \"whole\": [\"$BASELINE\", \"xsemver\", \"sort\"]}"
fi

status=0
for shape in "${shapes[@]}"; do
  versions="$tmp/$shape.txt"
  python3 bench/zodider-shapes/shapes.py xsemver "$shape" "$count" >"$versions"
  cat >"$tmp/plan.json" <<JSON
{"title": "xsemver sort, shape $shape (semver $peer_version, node $(node --version))",
 "input": "$versions", "rounds": ${ROUNDS:-5},
 "ours": {"name": "zodider",
          "in_process": ["$build/bench/zodider-xsemver/bench_zodider_xsemver", "--benchmark_filter=^BM_SortFile\$",
                         "--benchmark_format=json", "--benchmark_min_time=1"],
          "in_process_format": "benchmark",
          "whole": ["$build/cmd/zodider/zodider", "xsemver", "sort"]},
 "peer": {"name": "node",
          "in_process": ["node", "$tmp/sort.js", "$versions", "5", "3"],
          "whole": ["node", "$tmp/sort.js"]}$baseline}
JSON
  ZODIDER_SORT_INPUT="$versions" python3 bench/paired_runs.py "$tmp/plan.json" || status=1
  echo
done
exit $status
