#!/usr/bin/env bash
# Runs the built korvanta-templates: every catalogue text comes back byte for byte through
# `cat`, and failures give one line on standard error with exit status 1.
# Usage: tool_e2e.sh PROGRAM CATALOGUE_DIR
set -uo pipefail
program=$1
catalogue=$2
[ -x "$program" ] || { echo "FAIL: no program at $program"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

count=0
while IFS= read -r -d '' source; do
  path=${source#"$catalogue"}
  if ! "$program" cat "$path" >"$work/out" 2>"$work/err"; then
    fail "cat $path: $(cat "$work/err")"
  elif ! cmp -s "$source" "$work/out"; then
    fail "cat $path differs from its source"
  fi
  count=$((count + 1))
done < <(find "$catalogue" -type f ! -name '.*' -print0)
[ "$count" -eq 164 ] || fail "expected 164 catalogue texts, found $count"

for args in "cat /community/login" "cat /no/such/file" "ls /community/login/login.html"; do
  # shellcheck disable=SC2086
  "$program" $args >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" -eq 1 ] || fail "$args: exit status $status, expected 1"
  [ ! -s "$work/out" ] || fail "$args: wrote to standard output"
  [ "$(wc -l <"$work/err")" -eq 1 ] || fail "$args: expected one error line, got: $(cat "$work/err")"
done

"$program" tree >"$work/out" || fail "tree failed"
grep -qx "records: 188" "$work/out" || fail "tree: no 'records: 188' total"

[ "$failures" -eq 0 ] && echo "ok: $count texts"
exit $((failures > 0))
