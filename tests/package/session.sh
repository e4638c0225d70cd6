# Sourced by the package checks: a session against the stand-in service, as a user has one.
# Both functions use the caller's `work` folder for their files.

# start_service SERVICE: starts the stand-in service on a free loopback port; sets service_pid
# and endpoint.
start_service() {
  "$1" --listen 127.0.0.1:0 >"$work/service.out" 2>"$work/service.log" &
  service_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/service.out" ] && break
    sleep 0.05
  done
  endpoint=$(head -n 1 "$work/service.out")
}

# login_and_whoami CLIENT...: configures the endpoint, logs in with a token from the service's
# page and asks who the user is, with the client command given (a program, or a function and
# its first words).
login_and_whoami() {
  local token
  printf '%s\n' "$endpoint" | "$@" configure >/dev/null || return 1
  token=$(curl -sS "$endpoint/workspace/cli" | sed -n 's/.*id="paste-token">\([^<]*\)<.*/\1/p')
  [ -n "$token" ] || return 1
  printf '%s\n' "$token" | "$@" login >/dev/null || return 1
  "$@" whoami >"$work/whoami.out" && [ -s "$work/whoami.out" ]
}
