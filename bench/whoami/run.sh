#!/usr/bin/env bash
# Whole-process time and peak memory of `korvanta whoami` against korvanta-devservice on
# 127.0.0.1, over HTTP and over HTTPS, beside `curl -s -X POST` sending the same request to the
# same server and the floors: a plain socket (HTTP) and a C program doing only the connect, the
# TLS handshake and the POST with OpenSSL linked as the client links it (tls_floor.c); and of
# the local commands `korvanta --version` and `korvanta config` beside a one-line C++ program
# (bench/startup/floor.cpp) built with the same compiler and flags.
#
# Trust for HTTPS is one certificate file given to every client (SSL_CERT_FILE, and --cacert for
# curl); SSL_CERT_DIR and CURL_CA_BUNDLE are unset, so no client pays for loading a system
# bundle the other does not. Page faults (perf's count where perf works, GNU time's minor faults
# otherwise) stand beside every time. A group of its own (trust_runs.py, interleaved rounds) then
# gives the trust as users give it: that one certificate file, the system bundle with the
# certificate appended (SSL_CERT_FILE, as in most containers and on macOS; --cacert for curl),
# and the hashed CA folder with the certificate installed in a copy of it (SSL_CERT_DIR;
# --capath for curl, which reads its built-in bundle file besides and has no option to leave it
# out). A last group (tls_floor_runs.py, interleaved rounds) sets korvanta, curl and the TLS
# floor side by side with the host's OpenSSL configuration and with OpenSSL's defaults
# (OPENSSL_CONF naming an empty file).
#
# Each group is one hyperfine invocation, so its commands are measured back to back under the
# same conditions; the tables show median and min-max wall time and the median peak RSS over
# 9 runs.
# Usage: bench/whoami/run.sh [RUNS]   (KORVANTA_BUILD_DIR names the Release build folder)
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-40}

build=${KORVANTA_BUILD_DIR:-build-bench-whoami}
# The client as the standalone archive links it: the C++ runtime and prometheus-cpp's core too.
standalone_prefix=${KORVANTA_STANDALONE_PREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/korvanta/standalone}
scripts/install-deps standalone
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANTA_TESTS=OFF \
  -DKORVANTA_BENCH=ON -DCMAKE_PREFIX_PATH="$standalone_prefix" >/dev/null
cmake --build "$build" --target korvanta korvanta-devservice whoami_floor whoami_tls_floor \
  whoami_large_reply >/dev/null
build=$(cd "$build" && pwd)
client="$build/cmd/cli/korvanta"
devservice="$build/cmd/devservice/korvanta-devservice"
floor="$build/bench/whoami/whoami_floor"
tls_floor="$build/bench/whoami/whoami_tls_floor"
large_reply="$build/bench/whoami/whoami_large_reply"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}" $(cat "$work"/*.pid 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
unset KORVANTA_ENDPOINT KORVANTA_TOKEN KORVANTA_DEBUG http_proxy https_proxy HTTP_PROXY \
  HTTPS_PROXY SSL_CERT_FILE SSL_CERT_DIR CURL_CA_BUNDLE

# The one-line program, built as bench/startup/run builds it.
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
read -r -a flags <<<"$(sed -n 's/^CMAKE_CXX_FLAGS_RELEASE:[A-Z]*=//p' "$build/CMakeCache.txt")"
"$compiler" -std=c++23 "${flags[@]}" bench/startup/floor.cpp -o "$work/one-line"

start_service() {  # name, extra options...
  local name=$1
  shift
  "$devservice" --listen 127.0.0.1:0 "$@" >"$work/$name.out" 2>/dev/null &
  # Called in a subshell for its output, so the process id goes to a file for the cleanup.
  echo $! >"$work/$name.pid"
  for _ in $(seq 100); do [ -s "$work/$name.out" ] && break; sleep 0.05; done
  head -n 1 "$work/$name.out"
}

# Logs in to an endpoint in the one HOME of the run; prints the issued token.
log_in() {  # endpoint, curl options...
  local endpoint=$1
  shift
  local paste
  paste=$(curl -s "$@" "$endpoint/workspace/cli" | sed -n 's/.*id="paste-token">\([^<]*\)<.*/\1/p')
  printf '%s\n' "$paste" | "$client" --endpoint "$endpoint" login >/dev/null
  "$client" --endpoint "$endpoint" curl | sed -n "s/.*Bearer \([^']*\)'.*/\1/p"
}

openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=bench \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" \
  >/dev/null 2>&1

# Every command runs as it is, without a wrapper that would add a process start to its time:
# one HOME holds both endpoints (the HTTP one the default), and the certificate file is the
# trust of every client.
export HOME="$work/home" SSL_CERT_FILE="$work/cert.pem"
mkdir -p "$HOME"
http=$(start_service http)
https=$(start_service https --tls-cert "$work/cert.pem" --tls-key "$work/key.pem")
http_token=$(log_in "$http")
https_token=$(log_in "$https" --cacert "$work/cert.pem")
body='{"version":"1.0","args":["whoami"]}'

declare -A commands=(
  [http-korvanta]="$client whoami"
  [http-curl]="curl -s -X POST -H 'Content-Type: application/json' -H 'Authorization: Bearer $http_token' -d '$body' $http/api/v1/cli"
  [http-floor]="$floor ${http##*:} $http_token"
  [https-korvanta]="$client --endpoint $https whoami"
  [https-curl]="curl -s --cacert $work/cert.pem -X POST -H 'Content-Type: application/json' -H 'Authorization: Bearer $https_token' -d '$body' $https/api/v1/cli"
  [https-floor]="$tls_floor ${https##*:} $https_token"
  [one-line]="$work/one-line"
  [korvanta-version]="$client --version"
  [korvanta-config]="$client config"
)
requests=(http-korvanta http-curl http-floor https-korvanta https-curl https-floor)
locals=(one-line korvanta-version korvanta-config)
for name in "${requests[@]}" "${locals[@]}"; do
  bash -c "${commands[$name]}" >/dev/null || { echo "$name fails: ${commands[$name]}"; exit 1; }
done

# Trust as users give it: the system bundle with the certificate appended, and a copy of the
# hashed CA folder with the certificate installed.
bundle_source=/etc/ssl/certs/ca-certificates.crt
folder_source=/etc/ssl/certs
bundle=
folder=
if [ -f "$bundle_source" ]; then
  bundle="$work/bundle.pem"
  cat "$bundle_source" "$work/cert.pem" >"$bundle"
fi
if [ -d "$folder_source" ]; then
  folder="$work/certs"
  cp -a "$folder_source" "$folder"
  cp "$work/cert.pem" "$folder/korvanta-bench.pem"
  openssl rehash "$folder" 2>/dev/null || c_rehash "$folder" >/dev/null
fi

paired_run() {  # csv, runs, names...
  local csv=$1 count=$2
  shift 2
  local args=()
  for name in "$@"; do args+=(-n "$name" "${commands[$name]}"); done
  hyperfine -N --warmup 5 --runs "$count" --export-csv "$csv" "${args[@]}" >/dev/null 2>&1 ||
    hyperfine --warmup 5 --runs "$count" --export-csv "$csv" "${args[@]}" >/dev/null
}
paired_run "$work/requests.csv" "$runs" "${requests[@]}"
paired_run "$work/locals.csv" "$((runs * 5))" "${locals[@]}"

peak_kb() {  # median of the peak resident sizes of 9 runs
  for _ in $(seq 9); do
    /usr/bin/time -f %M bash -c "exec ${commands[$1]}" 2>&1 >/dev/null | tail -n 1
  done | sort -n | sed -n 5p
}
# Page faults of one run, the median of 9: perf's page-faults count where perf works (it counts
# from the program's start), GNU time's minor faults otherwise.
if perf stat -x, -e page-faults true >/dev/null 2>&1; then
  fault_counter=perf
else
  fault_counter=time
fi
faults() {  # name
  eval "set -- ${commands[$1]}"
  for _ in $(seq 9); do
    if [ "$fault_counter" = perf ]; then
      perf stat -x, -e page-faults -- "$@" 2>&1 >/dev/null | awk -F, '/page-faults/ { print $1 }'
    else
      /usr/bin/time -f %R "$@" 2>&1 >/dev/null | tail -n 1
    fi
  done | sort -n | sed -n 5p
}
# hyperfine's CSV: command,mean,stddev,median,user,system,min,max
column() { awk -F, -v n="$2" -v c="$3" '$1 == n { printf "%.2f", $c * 1000 }' "$1"; }
# Mean CPU time (user and system), steadier than wall time on a busy machine.
cpu() { awk -F, -v n="$2" '$1 == n { printf "%.2f", ($5 + $6) * 1000 }' "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "whoami against korvanta-devservice on 127.0.0.1, $runs paired runs (wall ms: median, min-max);"
echo "x floor: against the floor of its scheme (whoami_floor for HTTP, whoami_tls_floor for HTTPS)"
printf '%-16s %8s %15s %8s %10s %7s %8s %8s %8s %8s\n' command median min-max "cpu ms" "peak KiB" \
  faults "x curl" "x floor" "cpu x c" "cpu x f"
for name in "${requests[@]}"; do
  floor_ms=$(column "$work/requests.csv" "${name%%-*}-floor" 4)
  floor_cpu=$(cpu "$work/requests.csv" "${name%%-*}-floor")
  ms=$(column "$work/requests.csv" "$name" 4)
  cpu_ms=$(cpu "$work/requests.csv" "$name")
  curl_ms=$(column "$work/requests.csv" "${name%%-*}-curl" 4)
  curl_cpu=$(cpu "$work/requests.csv" "${name%%-*}-curl")
  printf '%-16s %8s %15s %8s %10s %7s %8s %8s %8s %8s\n' "$name" "$ms" \
    "$(column "$work/requests.csv" "$name" 7)-$(column "$work/requests.csv" "$name" 8)" \
    "$cpu_ms" "$(peak_kb "$name")" "$(faults "$name")" "$(ratio "$ms" "$curl_ms")" \
    "$(ratio "$ms" "$floor_ms")" "$(ratio "$cpu_ms" "$curl_cpu")" "$(ratio "$cpu_ms" "$floor_cpu")"
done
echo
bench/whoami/trust_runs.py "$runs" "$client" "$https" "$https_token" "$work/cert.pem" "$bundle" \
  "$folder"
echo
bench/whoami/tls_floor_runs.py "$runs" "$client" "$tls_floor" "$https" "$https_token" \
  "$work/cert.pem"
echo
echo "local commands, $((runs * 5)) paired runs (wall ms: median, min-max)"
printf '%-16s %8s %15s %8s %10s %7s %10s %10s\n' command median min-max "cpu ms" "peak KiB" \
  faults "x one-line" "cpu x one"
base_ms=$(column "$work/locals.csv" one-line 4)
base_cpu=$(cpu "$work/locals.csv" one-line)
for name in "${locals[@]}"; do
  ms=$(column "$work/locals.csv" "$name" 4)
  cpu_ms=$(cpu "$work/locals.csv" "$name")
  printf '%-16s %8s %15s %8s %10s %7s %10s %10s\n' "$name" "$ms" \
    "$(column "$work/locals.csv" "$name" 7)-$(column "$work/locals.csv" "$name" 8)" \
    "$cpu_ms" "$(peak_kb "$name")" "$(faults "$name")" "$(ratio "$ms" "$base_ms")" \
    "$(ratio "$cpu_ms" "$base_cpu")"
done

# A reply of 40 MiB of output (about 53 MiB on the wire): the client's peak memory beside it.
"$large_reply" 40 >"$work/large.out" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/large.out" ] && break; sleep 0.05; done
read -r large_port large_bytes <"$work/large.out"
commands[large-reply]="$client --endpoint http://127.0.0.1:$large_port --token any logs"
large_kb=$(peak_kb large-reply)
echo
echo "a reply of $((large_bytes / 1024)) KiB (40 MiB of output): korvanta peak $large_kb KiB," \
  "$(ratio "$large_kb" "$((large_bytes / 1024))") x the reply"
