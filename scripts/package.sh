#!/usr/bin/env bash
# Builds the release artifacts into build/dist/: the four Debian packages,
# the Windows zip and the web site's archive, each target installing only
# what it needs first.
#
# Usage: package.sh [deb] [windows] [web]   (no target: all three)
set -euo pipefail
source "$(dirname "$0")/common.sh"

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(deb windows web)
for target in "${targets[@]}"; do
  case $target in
    deb | windows | web) ;;
    *) echo "usage: package.sh [deb] [windows] [web] (unknown target: $target)" >&2; exit 2 ;;
  esac
done
wanted() { [[ " ${targets[*]} " == *" $1 "* ]]; }

dist=$QUELMAR_ROOT/build/dist
mkdir -p "$dist"
# Dates and file times from the last commit, not the clock: two builds of one
# commit give the same packages (CMake and CPack read it).
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$QUELMAR_ROOT" log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

if wanted deb; then
  # CPack's DEB generator runs file(1) and dpkg-shlibdeps (dpkg-dev).
  ensure_packages "${QUELMAR_BUILD_PACKAGES[@]}" dpkg-dev file
  echo "== the Debian packages"
  configure_and_build "$QUELMAR_ROOT/build/package" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX=/usr -DQUELMAR_BUILD_TESTS=OFF -DQUELMAR_BUILD_BENCHMARKS=OFF \
    -DQUELMAR_HARDENING=ON \
    -DQUELMAR_PYTHON_INSTALL_DIR=lib/python3/dist-packages
  (cd "$QUELMAR_ROOT/build/package" && cpack -G DEB -B "$dist" >/dev/null)
  rm -rf "$dist/_CPack_Packages"
fi

if wanted windows; then
  echo "== the Windows zip"
  bash "$QUELMAR_ROOT/scripts/build-windows.sh" >/dev/null
  # The version as the build read it from the resource script.
  version=$(cat "$QUELMAR_ROOT/build/windows/quelmar-version.txt")
  folder=$stage/Quelmar-$version
  mkdir -p "$folder"
  # The release executable without its debug sections (the classic look is
  # in its manifest and resources, which stripping keeps).
  x86_64-w64-mingw32-strip -o "$folder/Quelmar.exe" "$QUELMAR_ROOT/build/windows/shell/Quelmar.exe"
  cp "$QUELMAR_ROOT/LICENSE" "$folder/LICENSE.txt"
  cat >"$folder/README.txt" <<TEXT
Quelmar $version for Windows (64-bit)

Quelmar turns one star's SDSS u', g', r', i' magnitudes, and optionally an
uncertainty for each, into Johnson-Cousins U, B, V, Rc, Ic magnitudes and the
colours U-B, B-V, V-Rc, Rc-Ic, with the linear transformation of Zuzov et al.
(2002), AJ 123, 2121.

Start Quelmar.exe: it needs no installation and writes nothing. Type the four
magnitudes (each between 0 and 30) and any uncertainties (between 0 and 1),
and press Transform. Enter in a field, Escape or Cancel end the program.

Numbers take a point as the decimal separator (16.5), whatever the regional
settings of Windows say: 16,5 is not a number (the window says "Error with
u'", or the band's own letter), and the results are written with a point too.

Made by the Quelmar developers, under the BSD 3-Clause licence (LICENSE.txt).
TEXT
  sed -i 's/$/\r/' "$folder/README.txt" "$folder/LICENSE.txt"  # Windows line ends
  (cd "$stage" && cmake -E tar cf "$dist/Quelmar-$version-windows-x86_64.zip" --format=zip \
    "Quelmar-$version")
fi

if wanted web; then
  echo "== the web site"
  bash "$QUELMAR_ROOT/scripts/build-web.sh" >/dev/null
  version=$(cat "$QUELMAR_ROOT/build/web/quelmar-version.txt")
  tar -C "$QUELMAR_ROOT/build/web" --transform "s,^site,quelmar-web-$version," --owner=0 --group=0 \
    --numeric-owner --sort=name --mtime="@$SOURCE_DATE_EPOCH" -cf - site |
    gzip -9n > "$dist/quelmar-web-$version.tar.gz"
fi

ls -l "$dist"
