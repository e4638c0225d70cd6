#!/usr/bin/env bash
# Sorts 200,000 Maven versions (or COUNT) of each shape with `zodider maven sort` and with Maven's
# own comparator (SortVersions.java, maven-artifact's ComparableVersion), in paired rounds:
#   in-process     the library's batch sort through bench_zodider_maven, against one parse-and-sort in
#                  the JVM after five warm-up rounds (median of three)
#   whole process  reading standard input to printing the sorted list; outputs compared
# Wall time first, processor time beside it, peak memory and page faults of the whole processes.
# The shapes (bench/zodider-shapes/shapes.py maven --list) are generated when the benchmark runs:
# generated, repeats, registry, wide, qualifiers, dates, mixed; all of them without SHAPE.
# BASELINE=path/to/zodider also sorts each input with another build, whose output must be
# byte-identical. ROUNDS sets the paired rounds (default 5).
# Needs Java and Maven (Debian's maven package).
# Usage: bench/zodider-maven/sort.sh [COUNT] [SHAPE...]   KORVANTA_BENCH_BUILD names the Release build folder.
set -euo pipefail
cd "$(dirname "$0")/../.."

count=${1:-200000}
shift || true
shapes=("$@")
if [ ${#shapes[@]} -eq 0 ]; then
  mapfile -t shapes < <(python3 bench/zodider-shapes/shapes.py maven --list)
fi
build=${KORVANTA_BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANTA_BENCH=ON \
  -DKORVANTA_TESTS=OFF >/dev/null
cmake --build "$build" --target zodider bench_zodider_maven >/dev/null

lib="$(dirname "$(dirname "$(readlink -f "$(command -v mvn)")")")/lib"
jar=$(ls "$lib"/maven-artifact-*.jar | head -1)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if command -v javac >/dev/null; then
  javac -d "$work/classes" -cp "$jar" bench/zodider-maven/SortVersions.java
  peer=(java -cp "$jar:$work/classes" SortVersions)
else
  # Single-file source mode: the compile is part of every whole-process run of the peer.
  echo "javac not found: the peer compiles its source in every run" >&2
  peer=(java -cp "$jar" bench/zodider-maven/SortVersions.java)
fi
maven_version=$(mvn -B -v 2>/dev/null | sed -n 's/.*Apache Maven \([0-9.]*\).*/\1/p')
java_version=$(java -version 2>&1 | head -1 | tr -d '"')
baseline=""
if [ -n "${BASELINE:-}" ]; then
  baseline=", \"baseline\": {\"name\": \"$BASELINE\", \"whole\": [\"$BASELINE\", \"maven\", \"sort\"]}"
fi

status=0
for shape in "${shapes[@]}"; do
  versions="$work/$shape.txt"
  python3 bench/zodider-shapes/shapes.py maven "$shape" "$count" >"$versions"
  cat >"$work/plan.json" <<JSON
{"title": "Maven sort, shape $shape (Maven $maven_version, $java_version)",
 "input": "$versions", "rounds": ${ROUNDS:-5},
 "ours": {"name": "zodider",
          "in_process": ["$build/bench/zodider-maven/bench_zodider_maven", "--benchmark_filter=^BM_SortFile\$",
                         "--benchmark_format=json", "--benchmark_min_time=1"],
          "in_process_format": "benchmark",
          "whole": ["$build/cmd/zodider/zodider", "maven", "sort"]},
 "peer": {"name": "JVM",
          "in_process": ["${peer[0]}", "${peer[1]}", "${peer[2]}", "${peer[3]}", "$versions", "5", "3"],
          "whole": ["${peer[0]}", "${peer[1]}", "${peer[2]}", "${peer[3]}"]}$baseline}
JSON
  MAVEN_BENCH_VERSIONS="$versions" python3 bench/paired_runs.py "$work/plan.json" || status=1
  echo
done
exit $status
