#!/usr/bin/env bash
# Builds the release artifacts (scripts/package.sh) and checks them: the
# desktop entry and the AppStream metainfo validate, lintian finds no error
# in the Debian package, the package unpacked into a throwaway root runs
# quelmar-batch and imports the Python package, and the zip and the web
# archive hold what they should, all of one version.
set -euo pipefail
source "$(dirname "$0")/common.sh"
ensure_packages lintian desktop-file-utils appstream dpkg-dev

bash "$QUELMAR_ROOT/scripts/package.sh"
dist=$QUELMAR_ROOT/build/dist
version=$(sed -n 's/^FILEVERSION *\([0-9]*\), *\([0-9]*\), *\([0-9]*\), *\([0-9]*\).*/\1.\2.\3.\4/p' \
  "$QUELMAR_ROOT/resources/quelmar.rc")
deb=$dist/quelmar_${version}_amd64.deb

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/quelmar.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/io.github.quelmar.Quelmar.metainfo.xml"
lintian --fail-on error "$deb" || { echo "lintian reports errors in $deb"; exit 1; }

[ "$("$root/usr/bin/quelmar-batch" --version)" = "quelmar-batch $version" ]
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
assert {f"Quelmar-{version}/Quelmar.exe", f"Quelmar-{version}/README.txt"} <= set(names), names
site = {m.name for m in tarfile.open(f"{dist}/quelmar-web-{version}.tar.gz")}
wanted = {"index.html", "quelmar.js", "quelmar.wasm", "quelmar.css", "quelmar.png",
          "DejaVuSansCondensed.ttf"}
assert {f"quelmar-web-{version}/{n}" for n in wanted} <= site, site
PY
echo "packages of $version checked: $(cd "$dist" && ls | tr '\n' ' ')"
