#!/usr/bin/env bash
# Builds the Debian packages from a release build, installs them as a user would, checks what
# they install from a folder outside the source tree, removes them and checks that nothing is
# left behind.
#
# As root the packages are installed with `apt-get install ./….deb` (CI runs as root on a
# throwaway machine); otherwise, or with KORVANTA_PACKAGE_INSTALL=extract, they are unpacked
# with `dpkg -x` into a temporary root and checked there. KORVANTA_PACKAGE_BUILD_DIR names the
# build folder (default build-package).
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${KORVANTA_PACKAGE_BUILD_DIR:-$source_dir/build-package}")
mode=${KORVANTA_PACKAGE_INSTALL:-}
if [ -z "$mode" ]; then
  if [ "$(id -u)" -eq 0 ]; then mode=apt; else mode=extract; fi
fi

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }
# check DESCRIPTION COMMAND...: runs the command, a failure is counted and shown.
check() {
  local description=$1
  shift
  if "$@"; then pass "$description"; else fail "$description"; fi
}

# --- build the packages -------------------------------------------------------------------
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANTA_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$build" --target install_contents
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || version=$(sed -n 's/^project(korvanta VERSION \([^ ]*\).*/\1/p' \
  "$source_dir/CMakeLists.txt")
arch=$(dpkg --print-architecture)
user_deb=$build/korvanta_${version}_${arch}.deb
dev_deb=$build/korvanta-dev_${version}_${arch}.deb
service_deb=$build/korvanta-devservice_${version}_${arch}.deb
for deb in "$user_deb" "$dev_deb" "$service_deb"; do
  [ -f "$deb" ] || { echo "FAIL: no package $deb"; ls "$build"/*.deb; exit 1; }
done

# --- what the packages say about themselves --------------------------------------------------
field() { dpkg-deb -f "$1" "$2"; }
listing() { dpkg-deb -c "$1" | awk '{ print $6 }' | sed 's|^\./|/|'; }
check "user package name, version and architecture" \
  test "$(field "$user_deb" Package) $(field "$user_deb" Version) $(field "$user_deb" Architecture)" \
  = "korvanta $version $arch"
check "maintainer" grep -q "support@korvanta.io" <<<"$(field "$user_deb" Maintainer)"
check "Depends computed from the linked shared libraries" \
  grep -q "libc6 (>=" <<<"$(field "$user_deb" Depends)"
check "description" grep -q "supply-chain" <<<"$(field "$user_deb" Description)"
for deb in "$user_deb" "$dev_deb" "$service_deb"; do
  package=$(field "$deb" Package)
  check "$package names the licence" \
    grep -qx "/usr/share/doc/$package/copyright" <<<"$(listing "$deb")"
done
check "the user package leaves the stand-in service out" \
  bash -c '! grep -q korvanta-devservice <<<"$1"' _ "$(listing "$user_deb" | grep bin/)"
check "manual pages are compressed" \
  bash -c '! grep "/man/man" <<<"$1" | grep -v "/$" | grep -qv "\.gz$"' _ "$(listing "$user_deb")"

# --- install ------------------------------------------------------------------------------------
work=$(mktemp -d)
installed=
cleanup() {
  if [ -n "$installed" ]; then
    apt-get remove -y -qq korvanta korvanta-dev korvanta-devservice >/dev/null 2>&1 || true
  fi
  if [ -n "${service_pid:-}" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ "$mode" = apt ]; then
  export DEBIAN_FRONTEND=noninteractive
  installed=yes
  apt-get install -y -qq -o DPkg::Lock::Timeout=300 "$user_deb" "$dev_deb" "$service_deb" \
    >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; exit 1; }
  root=
else
  root=$work/root
  for deb in "$user_deb" "$dev_deb" "$service_deb"; do dpkg -x "$deb" "$root"; done
fi
prefix=$root/usr
export PATH=$prefix/bin:$PATH
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
export CMAKE_PREFIX_PATH=$prefix
export PKG_CONFIG_PATH=$prefix/lib/$multiarch/pkgconfig

# --- the tools, from a folder outside the source tree ------------------------------------------
outside=$work/outside
mkdir -p "$outside" "$work/home"
cd "$outside"
export HOME=$work/home
unset KORVANTA_ENDPOINT KORVANTA_TOKEN KORVANTA_DEBUG http_proxy https_proxy HTTP_PROXY HTTPS_PROXY

check "korvanta is the installed one" test "$(command -v korvanta)" = "$prefix/bin/korvanta"
check "korvanta --version" grep -qx "version: $version" <<<"$(korvanta --version)"
for tool in zodider korvanta-templates korvanta-devservice; do
  check "$tool --help and -h print the usage with status 0" \
    bash -c '"$1" --help | grep -qi usage && "$1" -h | grep -qi usage' _ "$tool"
done
check "zodider compares" test "$(zodider xsemver compare 1.2.3 1.10)" = -1
check "zodider sorts" test "$(printf '1.0\n1.0-RC1\n' | zodider maven sort | head -n 1)" = 1.0-RC1
check "korvanta-templates lists the store" grep -q " errors$" <<<"$(korvanta-templates ls /saas)"

korvanta-devservice --listen 127.0.0.1:0 >"$work/service.out" 2>"$work/service.log" &
service_pid=$!
for _ in $(seq 100); do
  [ -s "$work/service.out" ] && break
  sleep 0.05
done
endpoint=$(head -n 1 "$work/service.out")
login_and_whoami() {
  printf '%s\n' "$endpoint" | korvanta configure >/dev/null || return 1
  local token
  token=$(curl -sS "$endpoint/workspace/cli" | sed -n 's/.*id="paste-token">\([^<]*\)<.*/\1/p')
  [ -n "$token" ] || return 1
  printf '%s\n' "$token" | korvanta login >/dev/null || return 1
  korvanta whoami >"$work/whoami.out" && [ -s "$work/whoami.out" ]
}
check "login and whoami against korvanta-devservice" login_and_whoami

# --- manual pages ------------------------------------------------------------------------------
for page in man1/korvanta.1 man5/korvantarc.5 man1/zodider.1 man1/korvanta-templates.1 \
  man1/korvanta-devservice.1; do
  file=$prefix/share/man/$page.gz
  if [ ! -f "$file" ]; then
    fail "manual page $page is installed"
    continue
  fi
  # Nothing above a style note, and it renders.
  lint=$(zcat "$file" | mandoc -T lint -W warning 2>&1) || true
  check "manual page $page lints clean" test -z "$lint"
  [ -z "$lint" ] || echo "$lint"
  # The terminal form, its bold and underline overstrikes taken out.
  check "manual page $page renders" \
    bash -c 'zcat "$1" | mandoc -T utf8 | sed "s/.\x08//g" | grep -qx NAME' _ "$file"
done

# --- shell completions ---------------------------------------------------------------------------
completions=$prefix/share
# bash_completes FILE RESULT WORD...: the completion function of FILE offers RESULT for the
# last word.
bash_completes() {
  local file=$1 expected=$2
  shift 2
  bash -c 'source "$1"; shift
    function=$(complete -p "$(basename "$1")" | sed -n "s/.*-F \([^ ]*\).*/\1/p")
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=()
    "$function"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$file" "$@" | grep -x -- "$expected" >/dev/null
}
bash_dir=$completions/bash-completion/completions
check "bash: korvanta options" bash_completes "$bash_dir/korvanta" --config korvanta --con
check "bash: korvanta local commands" bash_completes "$bash_dir/korvanta" configure korvanta -e x conf
check "bash: korvanta --config completes files" \
  bash_completes "$bash_dir/korvanta" "$work/home/.korvantarc" korvanta -c "$work/home/.korv"
check "bash: korvanta config forms" bash_completes "$bash_dir/korvanta" remove korvanta config re
check "bash: zodider schemes" bash_completes "$bash_dir/zodider" xsemver zodider xs
check "bash: zodider commands" bash_completes "$bash_dir/zodider" next-patch zodider xsemver next
check "bash: korvanta-templates store paths" \
  bash_completes "$bash_dir/korvanta-templates" /saas/errors/ korvanta-templates cat /saas/er

if command -v zsh >/dev/null; then
  zsh_dir=$completions/zsh/vendor-completions
  check "zsh: the completions load and are bound to their commands" zsh -f -c '
    fpath=("$1" $fpath); autoload -Uz compinit; compinit -u -d "$2/zcompdump"
    for tool in korvanta zodider korvanta-templates; do
      [[ $_comps[$tool] == _$tool ]] || exit 1
      autoload +X -Uz _$tool || exit 1
    done' _ "$zsh_dir" "$work"
  check "zsh: korvanta-templates store paths" zsh -f -c '
    source "$1" 2>/dev/null; local -a reply
    _korvanta_templates_paths /saas/er korvanta-templates
    (( ${reply[(Ie)/saas/errors/]} ))' _ "$zsh_dir/_korvanta-templates"
fi

if command -v fish >/dev/null; then
  fish_dir=$completions/fish/vendor_completions.d
  fish_completes() {
    local expected=$1 line=$2
    fish --no-config -c 'for file in $argv[1]/*.fish; source $file; end; complete -C $argv[2]' \
      "$fish_dir" "$line" | cut -f 1 | grep -x -- "$expected" >/dev/null
  }
  check "fish: korvanta local commands" fish_completes login "korvanta -e x lo"
  check "fish: korvanta config forms" fish_completes use "korvanta config "
  check "fish: zodider commands" fish_completes set-metadata "zodider xsemver set-m"
  check "fish: korvanta-templates store paths" fish_completes /saas/errors/ "korvanta-templates stat /saas/er"
fi

# --- the libraries, from a project of its own -------------------------------------------------
cp -r "$source_dir/tests/package/consumer" "$work/consumer"
expected=$(cat "$work/consumer/expected.txt")
consumer_with_cmake() {
  cmake -S "$work/consumer" -B "$work/consumer-build" -G Ninja >"$work/consumer.log" 2>&1 &&
    cmake --build "$work/consumer-build" >>"$work/consumer.log" 2>&1 &&
    test "$("$work/consumer-build/consumer")" = "$expected" || { cat "$work/consumer.log"; return 1; }
}
consumer_with_pkg_config() {
  # shellcheck disable=SC2046
  g++ -o "$work/consumer-pc" "$work/consumer/main.cpp" \
    $(pkg-config --cflags --libs zodider-xsemver zodider-maven korvanta-templates-render) \
    >"$work/consumer-pc.log" 2>&1 &&
    test "$("$work/consumer-pc")" = "$expected" || { cat "$work/consumer-pc.log"; return 1; }
}
check "a consumer builds with find_package and runs" consumer_with_cmake
check "a consumer builds with pkg-config and runs" consumer_with_pkg_config

# --- uninstall ---------------------------------------------------------------------------------
kill "$service_pid" 2>/dev/null || true
wait "$service_pid" 2>/dev/null || true
service_pid=
cd /
if [ "$mode" = apt ]; then
  apt-get remove -y -qq -o DPkg::Lock::Timeout=300 korvanta korvanta-dev korvanta-devservice \
    >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; exit 1; }
  installed=
  left=
  for deb in "$user_deb" "$dev_deb" "$service_deb"; do
    while read -r path; do
      case $path in */) continue ;; esac
      if [ -e "$path" ] || [ -L "$path" ]; then left+="$path "; fi
    done < <(listing "$deb")
  done
  check "uninstalling leaves no file behind" test -z "$left"
  [ -z "$left" ] || echo "left: $left"
  for package in korvanta korvanta-dev korvanta-devservice; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    check "$package is gone from dpkg's database" test -z "$status" -o "$status" = not-installed
  done
fi

if [ "$failures" -ne 0 ]; then
  echo "package test: $failures failed"
  exit 1
fi
echo "package test: all passed ($mode)"
