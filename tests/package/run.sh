#!/usr/bin/env bash
# Builds the Debian packages and the standalone archive from release builds, judges the packages
# with Debian's own tools (lintian, hardening-check), checks that a second build elsewhere gives
# the same bytes and that the packages keep to /usr whatever the configured prefix, installs the
# packages as a user would and checks what they install from a folder outside the source tree,
# runs the archive's tools from an unpacked folder and, as root, in a root that holds glibc
# alone (tests/package/chroot.sh), removes the packages and checks that nothing is left behind.
#
# As root the packages are installed with `apt-get install ./….deb` (CI runs as root on a
# throwaway machine); otherwise, or with KORVANTA_PACKAGE_INSTALL=extract, they are unpacked
# with `dpkg -x` into a temporary root and checked there. KORVANTA_PACKAGE_BUILD_DIR names the
# packages' build folder (default build-package); the archive's is the same with -standalone,
# configured with the static libraries `scripts/install-deps standalone` builds (in
# KORVANTA_STANDALONE_PREFIX, by default ${XDG_CACHE_HOME:-~/.cache}/korvanta/standalone).
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${KORVANTA_PACKAGE_BUILD_DIR:-$source_dir/build-package}")
standalone_build=$build-standalone
standalone_prefix=${KORVANTA_STANDALONE_PREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/korvanta/standalone}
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

# --- build the packages -------------------------------------------------------------------
# build_installed PRESET FOLDER OPTION...: the release build of what is installed that the
# configure preset names (package or standalone). Without a compiler cache: two builds are
# compared, and each must really compile.
build_installed() {
  local preset=$1 folder=$2
  shift 2
  cmake -S "$source_dir" --preset "$preset" -B "$folder" -DCMAKE_C_COMPILER_LAUNCHER= \
    -DCMAKE_CXX_COMPILER_LAUNCHER= "$@" >/dev/null
  cmake --build "$folder" --target install_contents
}
# make_packages FOLDER GENERATOR
make_packages() {
  rm -f "$1"/*.deb "$1"/*.tar.gz
  (cd "$1" && cpack -G "$2" >/dev/null)
}
debian_packages_of() { echo "$1/korvanta_${version}_$arch.deb" "$1/korvanta-dev_${version}_$arch.deb" \
  "$1/korvanta-devservice_${version}_$arch.deb"; }

build_installed package "$build"
make_packages "$build" DEB
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || version=$(sed -n 's/^project(korvanta VERSION \([^ ]*\).*/\1/p' \
  "$source_dir/CMakeLists.txt")
arch=$(dpkg --print-architecture)
read -r user_deb dev_deb service_deb <<<"$(debian_packages_of "$build")"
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
for library in libssl3 zlib1g; do
  check "the user package depends on the system's $library" \
    grep -q "$library" <<<"$(field "$user_deb" Depends)"
done
check "description" grep -q "supply-chain" <<<"$(field "$user_deb" Description)"
# keeps_to_usr DEB: every file of the package lies under /usr, none under /usr/local.
keeps_to_usr() {
  local files
  files=$(listing "$1") && [ -n "$files" ] && ! grep -Ev "^/usr/" <<<"$files" &&
    ! grep "^/usr/local" <<<"$files"
}
for deb in "$user_deb" "$dev_deb" "$service_deb"; do
  package=$(field "$deb" Package)
  for file in copyright changelog.gz; do
    check "$package has /usr/share/doc/$package/$file" \
      grep -qx "/usr/share/doc/$package/$file" <<<"$(listing "$deb")"
  done
  check "$package keeps to /usr" keeps_to_usr "$deb"
done
check "the user package leaves the stand-in service out" \
  bash -c '! grep -q korvanta-devservice <<<"$1"' _ "$(listing "$user_deb" | grep bin/)"
check "manual pages are compressed" \
  bash -c '! grep "/man/man" <<<"$1" | grep -v "/$" | grep -qv "\.gz$"' _ "$(listing "$user_deb")"

# Every date written is the build's: SOURCE_DATE_EPOCH, by default the last commit's time (in a
# tree without its history, what the build settled on).
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null ||
  sed -n 's/^set(CPACK_KORVANTA_SOURCE_DATE_EPOCH "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")}
member() { dpkg-deb --fsys-tarfile "$1" | tar -xO ".$2" | zcat; }
check "the manual pages carry the build's date" \
  grep -q "^\.TH .* \"$(date -u -d "@$epoch" +%F)\"" \
  <<<"$(member "$user_deb" /usr/share/man/man1/korvanta.1.gz)"
check "the changelog carries the build's date" \
  grep -qx " -- Korvanta <support@korvanta.io>  $(date -u -d "@$epoch" -R)" \
  <<<"$(member "$user_deb" /usr/share/doc/korvanta/changelog.gz)"
# members_dated DEB DATE: every member of the package's files carries DATE.
members_dated() {
  local members
  members=$(dpkg-deb --fsys-tarfile "$1" | TZ=UTC tar -tv --full-time) && [ -n "$members" ] &&
    ! grep -v " $2 " <<<"$members"
}
check "the package's members carry the build's date" \
  members_dated "$user_deb" "$(date -u -d "@$epoch" "+%F %T")"

# Debian's package checker: an error or a warning fails; the informational notes are shown.
# lintian_says DEB...
lintian_says() {
  lintian --display-info --fail-on error,warning "$@" >"$work/lintian.out" 2>&1
  local status=$?
  grep -v "running with root privileges" "$work/lintian.out" || true
  return $status
}
check "lintian reports no error or warning" lintian_says "$user_deb" "$dev_deb" "$service_deb"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
# libraries_multiarch DEB: the development package's libraries, CMake packages and pkg-config
# files are in the multiarch folder.
libraries_multiarch() {
  local libraries
  libraries=$(listing "$1" | grep -E '\.(a|pc|cmake)$') && [ -n "$libraries" ] &&
    ! grep -v "^/usr/lib/$multiarch/" <<<"$libraries"
}
check "korvanta-dev's libraries are in /usr/lib/$multiarch" libraries_multiarch "$dev_deb"

# --- reproducible, and always under /usr ------------------------------------------------------
# A second clean build of the same sources in another folder gives the same bytes.
rebuild=$work/second/build
build_installed package "$rebuild" >/dev/null
make_packages "$rebuild" DEB
# same_package FIRST SECOND: identical, or the differing files are named.
same_package() {
  cmp -s "$1" "$2" && return 0
  diff <(dpkg-deb -c "$1") <(dpkg-deb -c "$2") | head -n 20
  diff <(dpkg-deb --ctrl-tarfile "$1" | tar -xO ./md5sums) \
    <(dpkg-deb --ctrl-tarfile "$2" | tar -xO ./md5sums) | head -n 20
  return 1
}
read -r -a second_debs <<<"$(debian_packages_of "$rebuild")"
for index in 0 1 2; do
  first=$(debian_packages_of "$build" | cut -d " " -f $((index + 1)))
  check "a second build elsewhere gives the same $(basename "$first")" \
    same_package "$first" "${second_debs[$index]}"
done
# Configured for /usr/local, the packages still install under /usr; the user package is the same.
cmake -S "$source_dir" -B "$rebuild" -DCMAKE_INSTALL_PREFIX=/usr/local >/dev/null
cmake --build "$rebuild" --target install_contents >/dev/null
make_packages "$rebuild" DEB
for deb in $(debian_packages_of "$rebuild"); do
  check "configured for /usr/local, $(basename "$deb") keeps to /usr" keeps_to_usr "$deb"
done
check "configured for /usr/local, korvanta-dev's libraries are in /usr/lib/$multiarch" \
  libraries_multiarch "$(debian_packages_of "$rebuild" | cut -d " " -f 2)"
# shellcheck disable=SC2046
check "configured for /usr/local, lintian reports no error or warning" \
  lintian_says $(debian_packages_of "$rebuild")
check "configured for /usr/local, the user package is the same" \
  same_package "$user_deb" "$(debian_packages_of "$rebuild" | cut -d " " -f 1)"
rm -rf "$work/second"

# --- the standalone archive -------------------------------------------------------------------
# Without the tests and the stand-in service, the build does not need GoogleTest (hidden from
# this configuration).
lean_configuration() {
  cmake -S "$source_dir" -B "$work/lean" -G Ninja -DKORVANTA_TESTS=OFF -DKORVANTA_DEVSERVICE=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/lean.log" 2>&1 || { cat "$work/lean.log"; return 1; }
  ! grep "^GTest_DIR:" "$work/lean/CMakeCache.txt"
}
check "a build without tests and stand-in needs no GoogleTest" lean_configuration
rm -rf "$work/lean"
"$source_dir/scripts/install-deps" standalone
build_installed standalone "$standalone_build" -DCMAKE_PREFIX_PATH="$standalone_prefix"
make_packages "$standalone_build" TGZ
archive_name=korvanta-$version-$(uname -s | tr '[:upper:]' '[:lower:]')-$(uname -m)
archive=$standalone_build/$archive_name.tar.gz
[ -f "$archive" ] || { echo "FAIL: no archive $archive"; ls "$standalone_build"/*.tar.gz; exit 1; }
cp "$archive" "$work/archive.tar.gz"
sleep 1
make_packages "$standalone_build" TGZ
check "the archive's members carry the build's date, not the packaging's" \
  cmp -s "$archive" "$work/archive.tar.gz"
expected_files="bin/korvanta
bin/korvanta-templates
bin/zodider
share/bash-completion/completions/korvanta
share/bash-completion/completions/korvanta-templates
share/bash-completion/completions/zodider
share/doc/korvanta/LICENSE
share/doc/korvanta/licences/cmark-gfm
share/doc/korvanta/licences/gcc-runtime
share/doc/korvanta/licences/openssl
share/doc/korvanta/licences/prometheus-cpp
share/doc/korvanta/licences/re2
share/doc/korvanta/licences/zlib
share/doc/korvanta/licences/zstd
share/fish/vendor_completions.d/korvanta-templates.fish
share/fish/vendor_completions.d/korvanta.fish
share/fish/vendor_completions.d/zodider.fish
share/man/man1/korvanta-templates.1.gz
share/man/man1/korvanta.1.gz
share/man/man1/zodider.1.gz
share/man/man5/korvantarc.5.gz
share/zsh/vendor-completions/_korvanta
share/zsh/vendor-completions/_korvanta-templates
share/zsh/vendor-completions/_zodider"
archive_files() { tar -tzf "$archive" | grep -v "/$" | sed "s|^$archive_name/||" | sort; }
check "the archive holds the client's files in one folder, under bin/ and share/" \
  test "$(archive_files)" = "$expected_files"
[ "$(archive_files)" = "$expected_files" ] || diff <(echo "$expected_files") <(archive_files) || true
unpacked=$work/unpacked
mkdir -p "$unpacked"
tar -xzf "$archive" -C "$unpacked"
standalone=$unpacked/$archive_name

# --- install ------------------------------------------------------------------------------------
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

# shellcheck source=tests/package/session.sh
source "$source_dir/tests/package/session.sh"
start_service korvanta-devservice
check "login and whoami against korvanta-devservice" login_and_whoami korvanta

# --- how the installed programs are built ------------------------------------------------------
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
for library in libssl.so.3 libcrypto.so.3 libz.so.1; do
  check "the packaged korvanta loads the system's $library" \
    grep -qx "$library" <<<"$(needed "$prefix/bin/korvanta")"
done
for program in korvanta zodider korvanta-templates korvanta-devservice; do
  # PIE, stack protector, fortified functions and read-only relocations; immediate binding and
  # control-flow protection are not in Debian's default flags.
  check "hardening-check passes $program" \
    hardening-check --nobindnow --nocfprotection "$prefix/bin/$program"
done
# The programs above also link Debian's hardened static archives; the project's own code shows
# its flags in its own static libraries.
own_calls=$(nm --undefined-only "$prefix/lib/$multiarch"/libzodider-*.a \
  "$prefix/lib/$multiarch"/libkorvanta-*.a 2>/dev/null | awk '{ print $2 }' | sort -u)
check "the project's code is built with the stack protector" grep -qx __stack_chk_fail <<<"$own_calls"
check "the project's code is built with fortified functions" grep -q "^__.*_chk$" <<<"$own_calls"

# --- the standalone archive, unpacked in a folder of its own -----------------------------------
mkdir -p "$work/home-standalone"
standalone_tools() {
  HOME=$work/home-standalone
  "$standalone/bin/korvanta" --version | grep -qx "version: $version" &&
    test "$("$standalone/bin/zodider" maven compare 1.0-RC1 1.0)" = -1 &&
    "$standalone/bin/korvanta-templates" ls /saas | grep -q " errors$" &&
    login_and_whoami "$standalone/bin/korvanta"
}
check "the archive's tools run from the unpacked folder" standalone_tools
# The standalone programs load glibc's libraries alone: OpenSSL, zlib, prometheus-cpp's core and
# the C++ runtime are linked in, one copy of the runtime per process. The archive's files (above)
# hold their licences.
for program in korvanta zodider korvanta-templates; do
  unexpected=$(needed "$standalone/bin/$program" | grep -Ev '^(libc|libm|ld-linux.*)\.so' || true)
  check "the archive's $program loads nothing but glibc" test -z "$unexpected"
  [ -z "$unexpected" ] || echo "loads: $unexpected"
done
check "the GCC runtime's licence carries its runtime library exception" \
  grep -q "GCC RUNTIME LIBRARY EXCEPTION" "$standalone/share/doc/korvanta/licences/gcc-runtime"
# The glibc the archive needs, from the versions its programs require: the highest symbol
# version, or 2.36 for packed relative relocations (GLIBC_ABI_DT_RELR).
glibc_needed() {
  for program in korvanta zodider korvanta-templates; do
    readelf -V --wide "$standalone/bin/$program" | grep -o 'Name: GLIBC_[A-Z0-9_.]*' | cut -c 7-
  done | sed -e 's/^GLIBC_ABI_DT_RELR$/GLIBC_2.36/' -e 's/^GLIBC_//' | grep -E '^[0-9.]+$' |
    sort -V | tail -n 1
}
# The processor: its name, and on x86-64 the instruction-set level the programs are marked with.
processor_needed() {
  uname -m | tr _ -
  readelf -n "$standalone/bin/korvanta" | sed -n 's/.*x86 ISA needed: *\([^ ,]*\).*/ (\1)/p' |
    head -n 1
}
states_needs() {
  local text needs
  text=$(tr '\n' ' ' <"$source_dir/README.md" | tr -s ' ')
  needs="glibc $(glibc_needed) or later and an $(processor_needed | tr -d '\n') processor"
  grep -qF "need $needs" <<<"$text" || { echo "the README should say: need $needs"; return 1; }
}
check "the README states the glibc and processor the archive needs" states_needs
if [ "$(id -u)" -eq 0 ]; then
  check "the archive's programs run in a root with glibc alone, without network" \
    "$source_dir/tests/package/chroot.sh" "$archive" "$(command -v korvanta-devservice)" \
    "$work/chroot"
else
  echo "skipped: the archive in a root with glibc alone (needs root for chroot)"
fi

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
