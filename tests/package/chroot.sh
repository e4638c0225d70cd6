#!/usr/bin/env bash
# Runs the standalone archive's programs in an empty root that holds only glibc's own libraries
# (the loader, libc, libm), as root under chroot, in a network namespace of their own whose only
# network is the loopback: `korvanta --version`, `korvanta whoami` against a stand-in service
# started outside the root, `zodider` and `korvanta-templates`.
# Usage (as root): tests/package/chroot.sh ARCHIVE SERVICE WORK
#   ARCHIVE  the archive (korvanta-<version>-linux-<processor>.tar.gz)
#   SERVICE  korvanta-devservice, run outside the root
#   WORK     an empty folder for the root and the logs
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: tests/package/chroot.sh ARCHIVE SERVICE WORK" >&2
  exit 2
fi
archive=$(realpath "$1")
service=$(realpath "$2")
work=$(realpath -m "$3")

# A namespace of its own first: nothing below reaches a network beyond 127.0.0.1.
if [ -z "${KORVANTA_CHROOT_NAMESPACE:-}" ]; then
  exec env KORVANTA_CHROOT_NAMESPACE=1 unshare --net -- "$0" "$@"
fi
ip link set lo up

failures=0
check() {
  local description=$1
  shift
  if "$@"; then echo "ok: $description"; else
    echo "FAIL: $description"
    failures=$((failures + 1))
  fi
}

# The root: the archive unpacked as the README says, and glibc's libraries where the programs'
# loader looks for them, nothing else.
root=$work/root
install_folder=/opt/korvanta
mkdir -p "$root$install_folder" "$root/home" "$root/tmp"
tar -xzf "$archive" -C "$root$install_folder" --strip-components=1
programs=(korvanta zodider korvanta-templates)
loaded=$(for program in "${programs[@]}"; do ldd "$root$install_folder/bin/$program"; done |
  grep -o '/[^ ]*' | sort -u)
glibc_pattern='/(ld-linux[^/]*|libc|libm)\.so[.0-9]*$'
for library in $(grep -E "$glibc_pattern" <<<"$loaded"); do
  mkdir -p "$root$(dirname "$library")"
  cp -L "$library" "$root$library"
done
glibc_only() {
  local unexpected
  unexpected=$(grep -Ev "$glibc_pattern" <<<"$loaded" || true)
  [ -z "$unexpected" ] || echo "loads: $unexpected"
  [ -z "$unexpected" ]
}
check "the archive's programs load only the loader, libc and libm" glibc_only
# in_root PROGRAM ARG...: runs a program of the archive inside the root, with a home of its own.
chroot=$(command -v chroot)
in_root() {
  local program=$1
  shift
  env -i HOME=/home "$chroot" "$root" "$install_folder/bin/$program" "$@"
}

version=$(basename "$archive" | sed -n 's/^korvanta-\([^-]*\)-.*/\1/p')
prints_version() { in_root korvanta --version | grep -qx "version: $version"; }
check "korvanta --version" prints_version
check "zodider" test "$(in_root zodider maven compare 1.0-RC1 1.0)" = -1
lists_store() { in_root korvanta-templates ls /saas | grep -q " errors$"; }
check "korvanta-templates" lists_store

# The stand-in service, outside the root, on the namespace's loopback.
# shellcheck source=tests/package/session.sh
source "$(dirname "$0")/session.sh"
start_service "$service"
trap 'kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true' EXIT
check "korvanta whoami against the stand-in service" login_and_whoami in_root korvanta

[ "$failures" -eq 0 ]
