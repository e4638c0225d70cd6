#!/usr/bin/env bash
# Sorts generated Maven versions (200,000 by default) with `zodider maven sort` and with Maven's
# own comparator (SortVersions.java), and prints the figures side by side:
#   in-process    one parse-and-sort of the whole list after warm-up, median of 5
#                 (the library through bench_maven, the peer timed inside its JVM)
#   whole process reading standard input to writing the sorted list, median of 5, interleaved
# each as wall-clock time and as CPU time of all the process's threads (the JVM runs its
# collector and compiler beside the sort; on a busy machine wall-clock time favours that).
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
runs = [b for b in json.load(sys.stdin)["benchmarks"] if b.get("run_type") == "iteration"]
print("%.1f %.1f" % (statistics.median(b["real_time"] for b in runs),
                     statistics.median(b["cpu_time"] for b in runs)))')
peer_in=""
if [ ${#peer[@]} -gt 0 ]; then
  peer_in=$("${peer[@]}" "$versions" $rounds)
fi

python3 - "$versions" "$rounds" "$ours_in" "$peer_in" "$zodider" "${peer[@]}" <<'PY'
import resource, statistics, subprocess, sys, time
versions, rounds, ours_in, peer_in, zodider = sys.argv[1:6]
peer = sys.argv[6:]
rounds = int(rounds)
commands = {"zodider": [zodider, "maven", "sort"]}
if peer:
    commands["peer"] = peer

def run(command):
    with open(versions, "rb") as stdin:
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        result = subprocess.run(command, stdin=stdin, stdout=subprocess.PIPE, check=True)
        elapsed = time.perf_counter() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)
        return elapsed * 1000, cpu * 1000, result.stdout

wall = {name: [] for name in commands}
cpu = {name: [] for name in commands}
outputs = {}
for _ in range(rounds):  # interleaved, so both see the same machine load
    for name, command in commands.items():
        elapsed, used, output = run(command)
        wall[name].append(elapsed)
        cpu[name].append(used)
        outputs[name] = output
median = statistics.median

count = sum(1 for _ in open(versions, "rb"))
print(f"sorting {count} Maven versions, median of {rounds} (ms; CPU counts every thread)")
print(f"{'':22}{'zodider':>10}{'peer':>10}{'peer/zodider':>14}")
def row(label, ours, theirs):
    if theirs is None:
        print(f"{label:22}{ours:10.1f}{'skipped':>10}")
    else:
        print(f"{label:22}{ours:10.1f}{theirs:10.1f}{theirs / ours:13.1f}x")
ours_wall, ours_cpu = map(float, ours_in.split())
peer_wall, peer_cpu = map(float, peer_in.split()) if peer_in else (None, None)
row("in-process, wall", ours_wall, peer_wall)
row("in-process, CPU", ours_cpu, peer_cpu)
row("whole process, wall", median(wall["zodider"]), median(wall["peer"]) if peer else None)
row("whole process, CPU", median(cpu["zodider"]), median(cpu["peer"]) if peer else None)
if peer:
    same = outputs["zodider"] == outputs["peer"]
    print("sorted outputs identical:", "yes" if same else "NO")
else:
    print("peer skipped: Java or Maven is not installed")
PY
