#!/usr/bin/env bash
# Whole-process time and peak memory of `korvanta whoami` against korvanta-devservice on
# 127.0.0.1, over HTTP and over HTTPS (a certificate made here, trusted through a hashed
# SSL_CERT_DIR), beside `curl -s -X POST` sending the same request to the same server and a
# plain-socket floor (HTTP). Usage: bench/whoami/run.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-40}

build=build-bench-whoami
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANTA_TESTS=OFF \
  -DKORVANTA_BENCH=ON >/dev/null
cmake --build "$build" --target korvanta korvanta-devservice whoami_floor >/dev/null
client="$PWD/$build/cmd/cli/korvanta"
devservice="$PWD/$build/cmd/devservice/korvanta-devservice"
floor="$PWD/$build/bench/whoami/whoami_floor"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
unset KORVANTA_ENDPOINT KORVANTA_TOKEN http_proxy https_proxy HTTP_PROXY HTTPS_PROXY SSL_CERT_FILE

start_service() {  # name, extra options...
  local name=$1
  shift
  "$devservice" --listen 127.0.0.1:0 "$@" >"$work/$name.out" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/$name.out" ] && break; sleep 0.05; done
  head -n 1 "$work/$name.out"
}

# A logged-in HOME for an endpoint; prints the issued token.
log_in() {  # home, endpoint, curl options...
  local home=$1 endpoint=$2
  shift 2
  mkdir -p "$home"
  local paste
  paste=$(curl -s "$@" "$endpoint/workspace/cli" | sed -n 's/.*id="paste-token">\([^<]*\)<.*/\1/p')
  printf '%s\n' "$paste" | HOME=$home "$client" --endpoint "$endpoint" login >/dev/null
  sed -n 's/.*"token": "\([^"]*\)".*/\1/p' "$home/.korvantarc"
}

openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=bench \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" \
  >/dev/null 2>&1
mkdir "$work/certs"
cp "$work/cert.pem" "$work/certs/"
openssl rehash "$work/certs" >/dev/null 2>&1

http=$(start_service http)
https=$(start_service https --tls-cert "$work/cert.pem" --tls-key "$work/key.pem")
http_token=$(log_in "$work/http-home" "$http")
https_token=$(SSL_CERT_DIR="$work/certs" log_in "$work/https-home" "$https" --cacert "$work/cert.pem")
body='{"version":"1.0","args":["whoami"]}'
export SSL_CERT_DIR="$work/certs"

declare -A commands=(
  [http-korvanta]="env HOME=$work/http-home $client whoami"
  [http-curl]="curl -s -X POST -H 'Content-Type: application/json' -H 'Authorization: Bearer $http_token' -d '$body' $http/api/v1/cli"
  [http-floor]="$floor ${http##*:} $http_token"
  [https-korvanta]="env HOME=$work/https-home $client whoami"
  [https-curl]="curl -s --cacert $work/cert.pem -X POST -H 'Content-Type: application/json' -H 'Authorization: Bearer $https_token' -d '$body' $https/api/v1/cli"
)
order=(http-korvanta http-curl http-floor https-korvanta https-curl)
for name in "${order[@]}"; do
  bash -c "${commands[$name]}" >/dev/null || { echo "$name fails: ${commands[$name]}"; exit 1; }
done

# One paired run: hyperfine interleaves nothing, so the commands go in one invocation.
hyperfine_args=()
for name in "${order[@]}"; do hyperfine_args+=(-n "$name" "${commands[$name]}"); done
hyperfine -N --warmup 5 --runs "$runs" --export-csv "$work/times.csv" "${hyperfine_args[@]}" \
  >/dev/null 2>&1 || hyperfine --warmup 5 --runs "$runs" --export-csv "$work/times.csv" \
  "${hyperfine_args[@]}" >/dev/null

peak_kb() {  # median of the peak resident sizes of 9 runs
  for _ in $(seq 9); do
    /usr/bin/time -f %M bash -c "exec ${commands[$1]}" 2>&1 >/dev/null | tail -n 1
  done | sort -n | sed -n 5p
}

median_ms() { awk -F, -v n="$1" '$1 == n { printf "%.1f", $4 * 1000 }' "$work/times.csv"; }
echo "whoami against korvanta-devservice on 127.0.0.1, $runs runs each (median time, median peak RSS)"
printf '%-16s %10s %12s %12s %12s\n' command "time ms" "peak KiB" "x curl" "x floor"
floor_ms=$(median_ms http-floor)
for name in "${order[@]}"; do
  ms=$(median_ms "$name")
  scheme=${name%%-*}
  curl_ms=$(median_ms "$scheme-curl")
  printf '%-16s %10s %12s %12s %12s\n' "$name" "$ms" "$(peak_kb "$name")" \
    "$(awk -v a="$ms" -v b="$curl_ms" 'BEGIN { printf "%.2f", a / b }')" \
    "$(awk -v a="$ms" -v b="$floor_ms" 'BEGIN { printf "%.2f", a / b }')"
done
