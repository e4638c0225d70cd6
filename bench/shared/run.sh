#!/usr/bin/env bash
# Start-up cost of the shared definitions and the rate of id generation.
# Usage: bench/shared/run.sh [PAIRS]   (release build in build-bench-shared)
set -euo pipefail
cd "$(dirname "$0")/../.."

pairs=${1:-400}
build=build-bench-shared
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANTA_BENCH=ON \
  -DKORVANTA_TESTS=OFF >/dev/null
targets=(bench_startup_plain bench_startup_definitions bench_startup_timer bench_ids)
if grep -q 'bench_korvanta_without_definitions:' "$build/build.ninja"; then
  targets+=(korvanta bench_korvanta_without_definitions)
fi
cmake --build "$build" --target "${targets[@]}" -j2 >/dev/null

bin=$build/bench/shared
plain=("$bin/bench_startup_plain")
defined=("$bin/bench_startup_definitions")
clientWithout=("$bin/bench_korvanta_without_definitions" --version)
clientWith=("$build/cmd/cli/korvanta" --version)
haveClient=false
[ -x "${clientWithout[0]}" ] && haveClient=true

# Wall time: the two programs run in turn, pair by pair, so both meet the same load; the
# median of the paired differences is the figure that survives a busy machine.
wall() {
  local label=$1
  shift
  read -r a b d ca cb cd < <("$bin/bench_startup_timer" "$pairs" "$@")
  printf "%-20s wall without %6d us  with %6d us  paired difference %+5d us\n" "$label" "$a" "$b" "$d"
  printf "%-20s cpu  without %6d us  with %6d us  paired difference %+5d us\n" "" "$ca" "$cb" "$cd"
}
echo "time from spawn to exit (wall) and CPU time used (user + system),"
echo "medians of $pairs interleaved pairs; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
wall "empty program" -- "${plain[@]}" -- "${defined[@]}"
if $haveClient; then
  wall "korvanta --version" -- "${clientWithout[@]}" -- "${clientWith[@]}"
fi

# Instructions from exec to exit: a count that other load does not disturb.
instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    awk '/Collected :/ {print $NF}'
}
count() {
  local label=$1 a b
  a=$(instructions "${@:2:$(($# / 2))}")
  b=$(instructions "${@:$(($# / 2 + 2))}")
  awk -v l="$label" -v a="$a" -v b="$b" 'BEGIN {
    printf "%-20s without %9d   with %9d   difference %+8d (%+.1f%%)\n", l, a, b, b - a, 100 * (b - a) / a }'
}
if command -v valgrind >/dev/null; then
  echo
  echo "instructions from exec to exit (callgrind)"
  count "empty program" "${plain[@]}" "${defined[@]}"
  if $haveClient; then
    count "korvanta --version" "${clientWithout[@]}" "${clientWith[@]}"
  fi
fi

echo
echo "shared objects the definitions add:"
comm -13 <(ldd "${plain[0]}" | awk '{print $1}' | sort) \
  <(ldd "${defined[0]}" | awk '{print $1}' | sort) | sed 's/^/  /'

echo
echo "ids"
"$bin/bench_ids" --benchmark_min_time=0.2 2>/dev/null | awk '/^BM_/ {print "  " $0}'
