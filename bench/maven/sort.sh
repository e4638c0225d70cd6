#!/usr/bin/env bash
# Sorts generated Maven versions (200,000 by default) with `zodider maven sort` and with Maven's
# own comparator (SortVersions.java), and prints the figures side by side:
#   in-process    one parse-and-sort of the whole list after warm-up, median of 5
#                 (the library through bench_maven, the peer timed inside its JVM)
#   whole process reading standard input to writing the sorted list, median of 5, interleaved
# The peer is skipped when Java or Maven is not installed.
# Usage: bench/maven/sort.sh [COUNT]
set -euo pipefail
cd "$(dirname "$0")/../.."

count=${1:-200000}
rounds=5
build=${KORVANTA_BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANTA_BENCH=ON \
  -DKORVANTA_TESTS=OFF >/dev/null
cmake --build "$build" --target zodider bench_maven >/dev/null
zodider="$build/cmd/zodider/zodider"
bench="$build/bench/maven/bench_maven"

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

# The peer: Maven's comparator from the lib folder beside the real mvn script.
peer=()
if command -v java >/dev/null && command -v mvn >/dev/null; then
  lib="$(dirname "$(dirname "$(readlink -f "$(command -v mvn)")")")/lib"
  jar=$(ls "$lib"/maven-artifact-*.jar 2>/dev/null | head -1 || true)
  if [ -n "$jar" ]; then
    if command -v javac >/dev/null; then
      javac -d "$work/classes" -cp "$jar" bench/maven/SortVersions.java
      peer=(java -cp "$jar:$work/classes" SortVersions)
    else
      # Single-file source mode: the compile is part of every whole-process run.
      peer=(java -cp "$jar" bench/maven/SortVersions.java)
    fi
  fi
fi

ours_in=$(MAVEN_BENCH_VERSIONS="$versions" "$bench" --benchmark_filter='^BM_SortFile$' \
  --benchmark_repetitions=$rounds --benchmark_format=json 2>/dev/null |
  python3 -c 'import json, sys, statistics
runs = [b["real_time"] for b in json.load(sys.stdin)["benchmarks"] if b.get("run_type") == "iteration"]
print("%.1f" % statistics.median(runs))')
peer_in=""
if [ ${#peer[@]} -gt 0 ]; then
  peer_in=$("${peer[@]}" "$versions" $rounds)
fi

python3 - "$versions" "$rounds" "$ours_in" "$peer_in" "$zodider" "${peer[@]}" <<'PY'
import statistics, subprocess, sys, time
versions, rounds, ours_in, peer_in, zodider = sys.argv[1:6]
peer = sys.argv[6:]
rounds = int(rounds)
commands = {"zodider": [zodider, "maven", "sort"]}
if peer:
    commands["peer"] = peer

def run(command):
    with open(versions, "rb") as stdin:
        start = time.perf_counter()
        result = subprocess.run(command, stdin=stdin, stdout=subprocess.PIPE, check=True)
        return time.perf_counter() - start, result.stdout

times = {name: [] for name in commands}
outputs = {}
for _ in range(rounds):  # interleaved, so both see the same machine load
    for name, command in commands.items():
        elapsed, output = run(command)
        times[name].append(elapsed * 1000)
        outputs[name] = output
whole = {name: statistics.median(values) for name, values in times.items()}

count = sum(1 for _ in open(versions, "rb"))
print(f"sorting {count} Maven versions, median of {rounds} (ms)")
print(f"{'':16}{'zodider':>12}{'peer':>12}{'peer/zodider':>14}")
def row(label, ours, theirs):
    if theirs is None:
        print(f"{label:16}{ours:12.1f}{'skipped':>12}")
    else:
        print(f"{label:16}{ours:12.1f}{theirs:12.1f}{theirs / ours:13.1f}x")
row("in-process", float(ours_in), float(peer_in) if peer_in else None)
row("whole process", whole["zodider"], whole.get("peer"))
if peer:
    same = outputs["zodider"] == outputs["peer"]
    print("sorted outputs identical:", "yes" if same else "NO")
else:
    print("peer skipped: Java or Maven is not installed")
PY
