#!/usr/bin/env bash
# Builds the libraries the catalogue engine links in the browser (zlib,
# expat, cfitsio) for Emscripten from Debian's own source packages, once:
# the result is kept in build/web-deps/ (a sysroot for one thread and one
# for threads) and built again only when a package's version changes.
# Adds a deb-src entry for Debian's archive when there is none.
set -euo pipefail
source "$(dirname "$0")/common.sh"

ensure_packages "${QUELMAR_WEB_PACKAGES[@]}"
export NODE_PATH=/usr/share/nodejs

deps=$QUELMAR_ROOT/build/web-deps
mkdir -p "$deps/src"
packages=(zlib expat cfitsio)

# apt-get source needs deb-src lines: one file of ours, for the suites the
# binary packages come from.
ensure_source_lists() {
  if apt-get source --print-uris zlib >/dev/null 2>&1; then return 0; fi
  local list=/etc/apt/sources.list.d/quelmar-deb-src.sources
  if [ ! -f "$list" ]; then
    echo "Adding $list (Debian's source packages)"
    as_root tee "$list" >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  fi
  as_root apt-get update
}

# The source version apt would fetch for a package.
source_version() {
  apt-get source --print-uris "$1" 2>/dev/null | sed -n "s/^'[^']*' $1_\([^ ]*\)\.dsc .*/\1/p" | head -n 1
}

ensure_source_lists
versions=""
declare -A version_of
for package in "${packages[@]}"; do
  version=$(cd / && source_version "$package")
  [ -n "$version" ] || { echo "no source package for $package" >&2; exit 1; }
  version_of[$package]=$version
  versions+="$package $version"$'\n'
done
versions+="emscripten $(emcc --version | sed -n 1p)"$'\n'
versions+="script $(sha256sum "$0" | cut -d' ' -f1)"$'\n'
if [ -f "$deps/versions" ] && [ "$(cat "$deps/versions")" = "${versions%$'\n'}" ]; then
  echo "web libraries up to date in $deps"
  exit 0
fi

# Unpacked sources, each in its own folder (dpkg-source applies Debian's patches).
cd "$deps/src"
for package in "${packages[@]}"; do
  version=${version_of[$package]}
  if [ ! -d "$package-$version" ]; then
    rm -rf "$package"-*/ "$package"_*
    apt-get source "$package" >/dev/null
    mv "$(ls -d "$package"-*/ | head -n 1)" "$package-$version"
  fi
done

# build_variant NAME CFLAGS: the three libraries into $deps/NAME/{include,lib}.
build_variant() {
  local name=$1 flags=$2 prefix=$deps/$1 work=$deps/work-$1
  rm -rf "$prefix" "$work"
  mkdir -p "$prefix/include" "$prefix/lib" "$work"
  local zlib_src expat_src cfitsio_src
  zlib_src=$(ls -d "$deps/src"/zlib-*/ | head -n 1)
  expat_src=$(ls -d "$deps/src"/expat-*/ | head -n 1)
  cfitsio_src=$(ls -d "$deps/src"/cfitsio-*/ | head -n 1)

  # zlib: its own configure script, static only.
  cp -r "$zlib_src" "$work/zlib"
  (cd "$work/zlib" && CFLAGS="$flags" emconfigure ./configure --static --prefix="$prefix" >/dev/null &&
    emmake make -j "$JOBS" libz.a >/dev/null && emmake make install-libs-only install-headers \
    >/dev/null 2>&1 || { cp libz.a "$prefix/lib/" && cp zlib.h zconf.h "$prefix/include/"; })

  # expat: with its DTD support on (Debian's security patches test XML_DTD).
  emcmake cmake -S "$expat_src/expat" -B "$work/expat" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_INSTALL_PREFIX="$prefix" -DEXPAT_SHARED_LIBS=OFF \
    -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF \
    -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF -DEXPAT_DTD=ON -DEXPAT_NS=ON >/dev/null
  # (cmake writes "#define XML_DTD" empty; Debian's patches test "#if XML_DTD".)
  sed -i 's/^#define XML_DTD$/#define XML_DTD 1/' "$work/expat/expat_config.h"
  grep -q '^#define XML_DTD 1$' "$work/expat/expat_config.h" || {
    echo "expat was configured without XML_DTD" >&2
    exit 1
  }
  cmake --build "$work/expat" -j "$JOBS" >/dev/null
  cmake --install "$work/expat" >/dev/null

  # cfitsio: WebAssembly is little-endian, which its byte-order test in
  # fitsio2.h does not know (it takes an unknown machine for big-endian).
  cp -r "$cfitsio_src" "$work/cfitsio"
  sed -i 's|^#elif defined(vax) \&\& defined(VMS)|#elif defined(__EMSCRIPTEN__)\n#define MACHINE IBMPC\n#define BYTESWAPPED TRUE\n&|' \
    "$work/cfitsio/fitsio2.h"
  grep -q '__EMSCRIPTEN__' "$work/cfitsio/fitsio2.h" || {
    echo "cfitsio's byte-order test was not found in fitsio2.h" >&2
    exit 1
  }
  (cd "$work/cfitsio" &&
    emconfigure ./configure --host=wasm32-unknown-emscripten --prefix="$prefix" --disable-curl \
      --without-bzip2 --enable-reentrant CFLAGS="$flags -I$prefix/include" \
      LDFLAGS="-L$prefix/lib" LIBS="-L$prefix/lib" >/dev/null &&
    emmake make -j "$JOBS" libcfitsio.a FITSIO_SRC= >/dev/null &&
    cp libcfitsio.a "$prefix/lib/" && cp fitsio.h longnam.h "$prefix/include/")
  rm -rf "$work"
}

build_variant one-thread "-O2"
build_variant threads "-O2 -pthread"
printf '%s' "${versions%$'\n'}" >"$deps/versions"
echo "web libraries built in $deps"
