#!/bin/sh
# Renders previews of the store in a headless browser and checks what the page shows.
# Usage: browser_test.sh KORVANTA_DEVSERVICE SCREENSHOT_DIR
# Exit status 77 (skipped) when no Chromium is installed.
set -u
service=$1
screenshots=$2

browser=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$browser" ]; then
  echo "skipped: no chromium on PATH"
  exit 77
fi

work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$screenshots"

"$service" --listen 127.0.0.1:0 >"$work/address" 2>"$work/service.log" &
pid=$!
address=
for _ in $(seq 100); do
  address=$(head -n 1 "$work/address")
  [ -n "$address" ] && break
  sleep 0.1
done
if [ -z "$address" ]; then
  echo "FAIL: the service did not start"; cat "$work/service.log"; exit 1
fi

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# One browser start per page: the DOM after scripts ran, and a screenshot. Host names other
# than the local service resolve to nothing, so the page never reaches outside this machine.
show() { # NAME PATH
  profile=$(mktemp -d "$work/profile.XXXXXX")
  if ! timeout 120 "$browser" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
      --disable-background-networking --disable-component-update --disable-sync \
      --user-data-dir="$profile" --host-resolver-rules="MAP * ~NOTFOUND, EXCLUDE 127.0.0.1" \
      --window-size=800,1400 --screenshot="$screenshots/$1.png" --dump-dom "$address/preview/$2" \
      >"$work/$1.dom" 2>"$work/$1.browser.log"; then
    fail "$1: the browser failed"; tail -n 5 "$work/$1.browser.log"
  fi
  [ -s "$screenshots/$1.png" ] || fail "$1: no screenshot"
}

expect() { # NAME WHAT FOUND
  [ -n "$3" ] || fail "$1: $2 not found"
}

show mail saas/notifications/issues/issue-created.tpl.html
dom=$work/mail.dom
grep -q '<title>Korvanta Notification - new issue created</title>' "$dom" ||
  fail "mail: title"
# The sample issue is an advisory of high severity: both badges show their words.
grep -Eqi '>[[:space:]]*ADVISORY[[:space:]]*<' "$dom" || fail "mail: type badge"
grep -Eqi '>[[:space:]]*HIGH[[:space:]]*<' "$dom" || fail "mail: severity badge"
grep -q 'rgb(240, 82, 82)' "$dom" || fail "mail: severity colour"
grep -q 'View full issue in Korvanta' "$dom" || fail "mail: button"
grep -q '{{' "$dom" && fail "mail: an action was left unrendered"

show error community/errors/default.html
dom=$work/error.dom
title=$(sed -n 's/.*<title>\(Korvanta | Error | [^<]*\)<\/title>.*/\1/p' "$dom")
expect error title "$title"
# The heading repeats the status and title of the sample error.
status=$(grep -o '<h1[^>]*>[^<]*' "$dom" | sed 's/<h1[^>]*>//' | head -n 1)
case "$status" in
  [1-5][0-9][0-9]\ *) ;;
  *) fail "error: heading \"$status\"" ;;
esac
grep -q '<svg' "$dom" || fail "error: inline logo"
grep -q 'Go to Login' "$dom" || fail "error: login link"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed; pages in $work are removed, screenshots kept in $screenshots"
  exit 1
fi
echo "ok: previews rendered; screenshots in $screenshots"
