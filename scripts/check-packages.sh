#!/usr/bin/env bash
# Builds the release artifacts (scripts/package.sh) and checks them: the
# desktop entry and the AppStream metainfo validate, lintian (every tag,
# pedantic ones too) finds nothing in the Debian package, the package
# unpacked into a throwaway root runs quelmar-batch and imports the Python
# package, installed, used and purged it leaves no file behind, the icons are
# transparent at every size, pip builds the Python package from the source
# tree, and the zip and the web archive hold what they should (licences
# included), all of one version; the README's apt commands name these
# files and resolve.
set -euo pipefail
source "$(dirname "$0")/common.sh"
ensure_packages lintian desktop-file-utils appstream dpkg-dev imagemagick python3-venv python3-pip \
  python3-setuptools python3-build binutils-mingw-w64-x86-64

bash "$QUELMAR_ROOT/scripts/package.sh"
dist=$QUELMAR_ROOT/build/dist
# Made again from the same commit: the very same bytes (dates and file
# times come from the commit, not the clock).
first=$(cd "$dist" && sha256sum -- *.deb *.zip *.tar.gz)
sleep 1
bash "$QUELMAR_ROOT/scripts/package.sh" >/dev/null
again=$(cd "$dist" && sha256sum -- *.deb *.zip *.tar.gz)
[ "$first" = "$again" ] || { echo "two builds of one commit differ:"; diff <(echo "$first") \
  <(echo "$again"); exit 1; }
version=$(cat "$QUELMAR_ROOT/build/package/quelmar-version.txt")  # as the build read it
packages=(quelmar quelmar-batch python3-quelmar quelmar-samp)
debs=("$dist/quelmar_${version}_amd64.deb" "$dist/quelmar-batch_${version}_amd64.deb"
  "$dist/python3-quelmar_${version}_amd64.deb" "$dist/quelmar-samp_${version}_all.deb")

# The README's apt commands, as a user types them in the folder of the
# downloaded files: they name this build's files, one command each
# package's (with the files it needs beside it) and one all four, and apt
# finds everything each needs (-s: resolved, not installed).
readme_commands=$(sed -e ':a' -e '/\\$/N; s/\\\n//; ta' "$QUELMAR_ROOT/README.md" |
  sed -n 's/^ *sudo apt install \(\.\/[^#]*\).*/\1/p')
words() { tr -s ' ' '\n' | grep . | sort | tr '\n' ' '; }
all_four=$(printf './%s\n' "${debs[@]##*/}" | words)
found_all=
while read -r -a files; do
  for file in "${files[@]}"; do
    [ -e "$dist/$file" ] || { echo "the README's apt command names $file, not built"; exit 1; }
  done
  [ "$(echo "${files[*]}" | words)" = "$all_four" ] && found_all=yes
  said=$(cd "$dist" && apt-get install -s "${files[@]}" 2>&1) ||
    { echo "the README's sudo apt install ${files[*]} fails:"; echo "$said"; exit 1; }
done <<<"$readme_commands"
for deb in "${debs[@]}"; do
  grep -qF "./${deb##*/}" <<<"$readme_commands" ||
    { echo "the README has no apt command for ${deb##*/}"; exit 1; }
done
[ -n "$found_all" ] || { echo "the README has no apt command for all four packages"; exit 1; }

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done
# Each machine takes what it uses: the catalogue tool needs neither Qt nor
# Python, the window no Python.
batch_depends=$(dpkg-deb -f "${debs[1]}" Depends)
if grep -qiE 'qt|python' <<<"$batch_depends"; then
  echo "quelmar-batch depends on Qt or Python: $batch_depends"; exit 1
fi
if grep -qi 'python' <<<"$(dpkg-deb -f "${debs[0]}" Depends)"; then
  echo "quelmar depends on Python"; exit 1
fi
desktop-file-validate "$root/usr/share/applications/io.github.quelmar.Quelmar.desktop"
desktop-file-validate "$root/usr/share/applications/io.github.quelmar.QuelmarSamp.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/io.github.quelmar.Quelmar.metainfo.xml"
tags=$(lintian -I -E --pedantic "${debs[@]}" 2>/dev/null | grep -E '^[EWIPXO]: ' || true)
[ -z "$tags" ] || { echo "lintian tags:"; echo "$tags"; exit 1; }

[ "$("$root/usr/bin/quelmar-batch" --version)" = "quelmar-batch $version" ]
[ "$(PYTHONPATH=$root/usr/lib/python3/dist-packages "$root/usr/bin/quelmar-samp" --version)" = \
  "quelmar-samp $version" ]
PYTHONPATH=$root/usr/lib/python3/dist-packages /usr/bin/python3 -c "
import quelmar, sys
assert quelmar.__file__.startswith('$root'), quelmar.__file__
assert quelmar.__version__ == '$version', quelmar.__version__
message, texts = quelmar.transform_texts('16.5', '15.2', '14.7', '14.5')
assert (message, texts['U']) == ('Completed', '15.750'), (message, texts)
"
/usr/bin/python3 - "$dist" "$version" <<'PY'
import sys, tarfile, zipfile
dist, version = sys.argv[1:]
names = zipfile.ZipFile(f"{dist}/Quelmar-{version}-windows-x86_64.zip").namelist()
assert {f"Quelmar-{version}/Quelmar.exe", f"Quelmar-{version}/README.txt",
        f"Quelmar-{version}/LICENSE.txt"} <= set(names), names
site = {m.name for m in tarfile.open(f"{dist}/quelmar-web-{version}.tar.gz")}
wanted = {"index.html", "quelmar-start.js", "quelmar.js", "quelmar.wasm", "quelmar.css",
          "quelmar.png", "favicon.png", "DejaVuSansCondensed.woff2", "DejaVuSansCondensed.ttf",
          "LICENSE.txt", "DejaVuSansCondensed-LICENSE.txt", "quelmar-offline.js",
          "quelmar.webmanifest", "quelmar-256.png"}
assert {f"quelmar-web-{version}/{n}" for n in wanted} <= site, site
PY
# Installed, used (the Python package imported by root, which writes byte
# code) and purged: nothing of the package may stay. Left out where quelmar
# is installed already, so that a developer's own installation is kept.
installed=$(for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' &&
    echo "$package"; done || true)
if [ -n "$installed" ]; then
  echo "quelmar's packages are installed on this system: the install-and-purge check is left out"
else
  packaged=$(for deb in "${debs[@]}"; do dpkg-deb -c "$deb"; done | awk '{print $6}' |
    sed 's,^\.,,' | grep -v '/$')
  # Without what is only recommended (qt6-wayland): the check stays as fast,
  # and the machine's Qt as it was.
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${debs[@]}" \
    >/dev/null
  [ "$(quelmar --version)" = "quelmar $version" ]
  [ "$(quelmar-batch --version)" = "quelmar-batch $version" ]
  [ "$(quelmar-samp --version)" = "quelmar-samp $version" ]
  as_root env -u PYTHONDONTWRITEBYTECODE /usr/bin/python3 -c "
import importlib.metadata, quelmar, quelmar.dask
assert importlib.metadata.version('quelmar') == '$version'
assert quelmar.transform(16.5, 15.2, 14.7, 14.5).status == 'Completed'"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y "${packages[@]}" >/dev/null
  left=$(for file in $packaged /usr/lib/python3/dist-packages/quelmar \
    /usr/lib/python3/dist-packages/quelmar-$version.dist-info \
    "${packages[@]/#//usr/share/doc/}"; do
    [ -e "$file" ] && echo "$file"; done || true)
  [ -z "$left" ] || { echo "left behind after purging quelmar's packages:"; echo "$left"; exit 1; }
  echo "installed, used and purged: nothing left behind"
fi

# Every icon is transparent around its disc: the executable's (its mask)
# and every hicolor size.
for icon in "$QUELMAR_ROOT/resources/quelmar.ico" "$root"/usr/share/icons/hicolor/*/apps/quelmar.png; do
  corner=$(/usr/bin/convert "$icon" -format '%[fx:p{0,0}.a] %[fx:p{w-1,h-1}.a]' info:)
  [ "$corner" = "0 0" ] || { echo "$icon: corners not transparent ($corner)"; exit 1; }
done

# The Python package the usual way, by the README's recipe run as written in
# a copy of the source tree, whatever python3 comes first on PATH (a user's
# pyenv or conda one): pip builds it with Debian's setuptools and pybind11
# into a virtual environment, and it gives the very bits of the CMake build.
venv=$(mktemp -d)
trap 'rm -rf "$root" "$venv"' EXIT
mkdir "$venv/tree"
if git -C "$QUELMAR_ROOT" rev-parse --git-dir >/dev/null 2>&1; then
  # (The files git knows and those it does not ignore; one deleted but not
  # yet committed is left out.)
  (cd "$QUELMAR_ROOT" && git ls-files -co --exclude-standard -z |
    tar --null -T - --ignore-failed-read -cf - 2>/dev/null) | tar -C "$venv/tree" -xf -
else
  tar -C "$QUELMAR_ROOT" --exclude=./build -cf - . | tar -C "$venv/tree" -xf -
fi
recipe=$(awk '/^    .* -m venv /{on=1} on && /^$/{exit} on{print substr($0, 5)}' "$QUELMAR_ROOT/README.md")
[ -n "$recipe" ] || { echo "the README has no virtual environment recipe"; exit 1; }
(cd "$venv/tree" && PIP_NO_INDEX=1 PIP_QUIET=1 bash -euo pipefail -c "$recipe") >/dev/null ||
  { echo "the README's recipe failed:"; echo "$recipe"; exit 1; }
env=$venv/tree/env
same_bits='
import hashlib, sys, numpy as np, quelmar
assert quelmar.__file__.startswith(sys.argv[1]), quelmar.__file__
g = np.random.default_rng(2121).uniform(12, 22, 100000).astype(np.float32)
r = quelmar.transform(g + 1.4, g, g - 0.5, g - 0.7, 0.03, 0.02, 0.02, 0.03, threads=1)
print(hashlib.sha256(b"".join(getattr(r, k).tobytes() for k in quelmar.RESULT_NAMES)).hexdigest())'
from_pip=$(cd "$venv" && "$env/bin/python" -c "$same_bits" "$env")
from_cmake=$(cd "$venv" && PYTHONPATH=$QUELMAR_ROOT/build/release/python /usr/bin/python3 -c "$same_bits" \
  "$QUELMAR_ROOT/build/release/python")
[ "$from_pip" = "$from_cmake" ] || { echo "pip's build gives other bits than CMake's"; exit 1; }
[ "$("$env/bin/python" -c 'import importlib.metadata as m; print(m.version("quelmar"))')" = "$version" ]
# (-P: the source tree's own build/ folder is no Python package to import.)
if /usr/bin/python3 -P -c 'import build.__main__' 2>/dev/null; then
  /usr/bin/python3 -P -m build --no-isolation --skip-dependency-check --wheel --outdir "$venv/wheel" "$QUELMAR_ROOT" >/dev/null
  ls "$venv"/wheel/quelmar-"$version"-*.whl >/dev/null
  # The source archive builds by itself: installed into a fresh environment
  # from the archive alone, it gives the same bits and the file engine.
  /usr/bin/python3 -P -m build --no-isolation --skip-dependency-check --sdist --outdir "$venv/sdist" "$QUELMAR_ROOT" >/dev/null
  /usr/bin/python3 -m venv --system-site-packages "$venv/from-sdist"
  (cd "$venv" && "$venv/from-sdist/bin/pip" install --quiet --no-build-isolation --no-index \
    "$venv/sdist/quelmar-$version.tar.gz")
  from_sdist=$(cd "$venv" && "$venv/from-sdist/bin/python" -c "$same_bits" "$venv/from-sdist")
  [ "$from_sdist" = "$from_cmake" ] || { echo "the source archive's build gives other bits"; exit 1; }
  (cd "$venv" && "$venv/from-sdist/bin/python" -c "import quelmar; quelmar.transform_file(
    '$QUELMAR_ROOT/tests/data/skyserver_sample.csv', 'sdist-check.csv')")
fi
echo "pip install --no-build-isolation . gives the CMake build's bits"

# The Windows executable is stripped: no debug sections.
/usr/bin/python3 -m zipfile -e "$dist/Quelmar-$version-windows-x86_64.zip" "$venv/zip"
if x86_64-w64-mingw32-objdump -h "$venv/zip/Quelmar-$version/Quelmar.exe" | grep -q '\.debug'; then
  echo "Quelmar.exe in the zip carries debug sections"
  exit 1
fi

echo "packages of $version checked: $(cd "$dist" && ls | tr '\n' ' ')"
