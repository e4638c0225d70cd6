#!/usr/bin/env bash
# Sorts 200,000 generated Maven versions (or COUNT) with `zodider maven sort` and with Maven's own
# comparator (SortVersions.java, maven-artifact's ComparableVersion), in paired rounds:
#   in-process     the library's batch sort through bench_zodider_maven, against one parse-and-sort in
#                  the JVM after five warm-up rounds (median of three)
#   whole process  reading standard input to printing the sorted list; outputs compared
# Wall time first, processor time beside it, peak memory of the whole processes.
# Needs Java and Maven (Debian's maven package).
# Usage: bench/zodider-maven/sort.sh [COUNT]     KORVANTA_BENCH_BUILD names the Release build folder.
set -euo pipefail
cd "$(dirname "$0")/../.."

count=${1:-200000}
build=${KORVANTA_BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANTA_BENCH=ON \
  -DKORVANTA_TESTS=OFF >/dev/null
cmake --build "$build" --target zodider bench_zodider_maven >/dev/null

lib="$(dirname "$(dirname "$(readlink -f "$(command -v mvn)")")")/lib"
jar=$(ls "$lib"/maven-artifact-*.jar | head -1)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
versions="$work/versions.txt"

# Versions of the shapes found in repositories: two to four numbers, now and then a qualifier.
python3 - "$count" >"$versions" <<'PY'
import random, sys
rng = random.Random(20240601)
qualifiers = ["-SNAPSHOT", "-alpha-1", "-beta-2", "-RC1", "-M3", ".Final", ".RELEASE", "-jre",
              "-android", "-rc-2", "-sp-1", "-b07", "-cr2", ".GA"]
def number():
    return str(rng.choice([rng.randint(0, 9), rng.randint(0, 40), rng.randint(0, 2024)]))
out = []
for _ in range(int(sys.argv[1])):
    version = ".".join(number() for _ in range(rng.choice([2, 3, 3, 3, 4])))
    if rng.random() < 0.4:
        version += rng.choice(qualifiers)
    out.append(version)
sys.stdout.write("\n".join(out) + "\n")
PY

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
cat >"$work/plan.json" <<JSON
{"title": "Maven sort (Maven $maven_version, $java_version)",
 "input": "$versions", "rounds": 5,
 "ours": {"name": "zodider",
          "in_process": ["$build/bench/zodider-maven/bench_zodider_maven", "--benchmark_filter=^BM_SortFile\$",
                         "--benchmark_format=json", "--benchmark_min_time=1"],
          "in_process_format": "benchmark",
          "whole": ["$build/cmd/zodider/zodider", "maven", "sort"]},
 "peer": {"name": "JVM",
          "in_process": ["${peer[0]}", "${peer[1]}", "${peer[2]}", "${peer[3]}", "$versions", "5", "3"],
          "whole": ["${peer[0]}", "${peer[1]}", "${peer[2]}", "${peer[3]}"]}}
JSON
MAVEN_BENCH_VERSIONS="$versions" python3 bench/paired_runs.py "$work/plan.json"
