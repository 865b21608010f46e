#!/usr/bin/env bash
# Builds the Debian package from this build, unpacks it into a scratch folder and runs every
# program from there; checks that the package's Depends name the package of every library the
# programs link to, that it holds the manual pages, completion, desktop entry, AppStream file,
# icon and manual, and that lintian finds no errors in it (its warnings are printed).
# Slow (a stripped install and lintian): it runs only with ZORVANE_PACKAGE_TESTS=1 (.ci/run).
#
#   package_test.sh BUILD_DIR VERSION PROGRAM...
set -uo pipefail
build=$1 version=$2
shift 2

if [ "${ZORVANE_PACKAGE_TESTS:-}" != 1 ]; then
  echo "SKIP: set ZORVANE_PACKAGE_TESTS=1 to build and check the package (.ci/run does)"
  exit 77
fi

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  echo "FAIL: cpack could not build the package"
  exit 1
fi
deb="$scratch/out/zorvane_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { ls -l "$scratch/out"; echo "FAIL: no $deb"; exit 1; }
echo "built $(basename "$deb") ($(stat -c %s "$deb") bytes)"

root="$scratch/root"
dpkg-deb -x "$deb" "$root" || { echo "FAIL: dpkg-deb -x"; exit 1; }

# Each program runs from the unpacked package and names its version (the wizard without a
# display: --version is answered before any window is opened).
for program in "$@"; do
  binary="$root/usr/bin/$program"
  if [ ! -x "$binary" ]; then
    fail "$program is not in the package"
    continue
  fi
  said=$(env -u DISPLAY -u WAYLAND_DISPLAY "$binary" --version 2>&1)
  status=$?
  if [ "$status" -ne 0 ] || [ "$said" != "$program $version" ]; then
    fail "$program --version: status $status, said: $said"
  else
    echo "$said"
  fi
done

# Every library a program links to directly comes from a package the package depends on.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
depended=$(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*//; s/:.*//; s/ //g' | sort -u)
owner() {
  local path=$1 other
  dpkg -S "$path" 2>/dev/null && return
  case $path in
    /usr/*) other=${path#/usr} ;;
    *) other=/usr$path ;;
  esac
  dpkg -S "$other" 2>/dev/null
}
for program in "$@"; do
  binary="$root/usr/bin/$program"
  [ -x "$binary" ] || continue
  for library in $(objdump -p "$binary" | awk '$1 == "NEEDED" { print $2 }'); do
    # ldd shows "lib => /path (addr)", or "/path (addr)" for the dynamic loader itself.
    path=$(ldd "$binary" | awk -v lib="$library" '
      $1 == lib { print $3; exit }
      substr($1, length($1) - length(lib)) == "/" lib { print $1; exit }')
    package=
    [ -n "$path" ] && package=$(owner "$path" | head -n 1 | cut -d: -f1)
    if [ -z "$package" ]; then
      fail "$program: no package owns $library ($path)"
    elif ! grep -qx "$package" <<<"$depended"; then
      fail "$program links to $library of $package, which Depends does not name"
    fi
  done
done

expect=(usr/share/doc/zorvane/copyright usr/share/doc/zorvane/changelog.gz
  usr/share/bash-completion/completions/zorvane-merge
  usr/share/bash-completion/completions/zorvane-pst)
for program in "$@"; do expect+=("usr/share/man/man1/$program.1.gz"); done
gui=0
for program in "$@"; do [ "$program" = zorvane ] && gui=1; done
if [ "$gui" -eq 1 ]; then
  expect+=(usr/share/applications/zorvane.desktop usr/share/zorvane/OstrellZorvane.html
    usr/share/icons/hicolor/scalable/apps/zorvane.svg)
  metainfo=$(ls "$root"/usr/share/metainfo/*.metainfo.xml 2>/dev/null | head -n 1)
  [ -n "$metainfo" ] || fail "no AppStream file in usr/share/metainfo"
fi
for file in "${expect[@]}"; do
  [ -s "$root/$file" ] || fail "$file is missing or empty"
done
if [ "$gui" -eq 1 ]; then
  exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/zorvane.desktop")
  [ "$exec_line" = "/usr/bin/zorvane %F" ] || fail "the desktop entry runs '$exec_line'"
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$root/usr/share/applications/zorvane.desktop" ||
      fail "desktop-file-validate"
  fi
  if [ -n "${metainfo:-}" ] && command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
  fi
fi

if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "$deb" >"$scratch/lintian.log" 2>&1
  sed 's/^/lintian: /' "$scratch/lintian.log"
  if grep -q '^E:' "$scratch/lintian.log"; then fail "lintian reports errors"; fi
  if grep -qE 'hardening-no-(bindnow|fortify-functions|relro)' "$scratch/lintian.log"; then
    fail "the programs are built without the hardening flags"
  fi
else
  fail "lintian is not installed (scripts/install-deps installs it)"
fi

[ "$failures" -eq 0 ] || exit 1
echo "the package installs and runs"
