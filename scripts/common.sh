# Shared by the run and test commands: package installation and build dirs.
# Sourced, not run.

QUELMAR_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the Debian packages that are not installed yet; refreshes the
# package lists once when an install finds nothing.
ensure_packages() {
  local missing=()
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if ! as_root apt-get install -y "${missing[@]}"; then
    as_root apt-get update
    as_root apt-get install -y "${missing[@]}"
  fi
}

# The libraries the programs link, kept at Debian's current updates so that
# the suite sees what users have (a security update of expat changed when it
# reports where the parse stands, which the VOTable reader depends on).
QUELMAR_LINKED_PACKAGES=(libexpat1 libexpat1-dev zlib1g zlib1g-dev libcfitsio10 libcfitsio-dev)

# Upgrades those of the named packages that are installed and have a newer
# candidate, after refreshing the package lists (at most every six hours: a
# stamp under build/). Quiet, and quick when nothing is to upgrade. Without
# the archive (offline) it warns and the build uses what is installed.
upgrade_installed_packages() {
  local stamp=$QUELMAR_ROOT/build/.apt-lists-refreshed
  export DEBIAN_FRONTEND=noninteractive
  if [ -z "$(find "$stamp" -mmin -360 2>/dev/null)" ]; then
    if as_root apt-get -qq -o DPkg::Lock::Timeout=600 update >/dev/null; then
      mkdir -p "$(dirname "$stamp")" && touch "$stamp"
    else
      echo "warning: apt-get update failed: building against the libraries installed" >&2
    fi
  fi
  local outdated=() package installed candidate
  while read -r package installed candidate; do
    if [ "$installed" != "(none)" ] && [ "$candidate" != "(none)" ] &&
      dpkg --compare-versions "$candidate" gt "$installed"; then
      outdated+=("$package")
    fi
  done < <(apt-cache policy "$@" 2>/dev/null | awk '
    /^[^ ].*:$/ { package = substr($0, 1, length($0) - 1) }
    $1 == "Installed:" { installed = $2 }
    $1 == "Candidate:" { print package, installed, $2 }')
  [ ${#outdated[@]} -eq 0 ] && return 0
  echo "Upgrading to Debian's current updates: ${outdated[*]}"
  as_root apt-get install -y -qq -o DPkg::Lock::Timeout=600 --only-upgrade "${outdated[@]}" >/dev/null
}

# What building the window, the catalogue tool and the Python package needs.
QUELMAR_BUILD_PACKAGES=(g++ cmake ninja-build pkg-config qt6-base-dev libxcb1-dev fonts-dejavu-extra
  libcfitsio-dev zlib1g-dev libexpat1-dev python3-dev python3-pybind11 pybind11-dev python3-numpy)

# What the web build needs: Emscripten, its JavaScript parser, the font and
# fonttools (with brotli) to cut it down to what the page shows; dpkg-dev
# and make to unpack and build Debian's zlib, expat and cfitsio for the
# catalogue engine (scripts/build-web-deps.sh).
QUELMAR_WEB_PACKAGES=(g++ cmake ninja-build emscripten node-acorn fonts-dejavu-extra python3-fonttools
  python3-brotli dpkg-dev make)

# What the page's tests drive it with.
QUELMAR_WEB_TEST_PACKAGES=(chromium chromium-driver python3-selenium)

# What the Python package's tests use beside it (mypy checks its hints;
# venv, pip and build make the package on Debian's stack and on a venv of
# wheels; fitsverify checks the FITS files quelmar-batch writes, from
# VOTables and the density images).
QUELMAR_PYTHON_TEST_PACKAGES=(python3-pytest python3-pandas python3-astropy python3-dask python3-tqdm mypy
  python3-distributed python3-venv python3-pip python3-setuptools python3-build
  python3-matplotlib python3-pil librsvg2-bin fitsverify)
# TOPCAT and what drives it, for quelmar-samp's round trip with it; JSAMP's hub (TOPCAT's own).
QUELMAR_SAMP_TEST_PACKAGES=(topcat libjsamp-java xvfb xauth xdotool imagemagick)
# Jupyter, to run the walk-through notebook as a user does.
QUELMAR_NOTEBOOK_PACKAGES=(python3-nbclient python3-ipykernel python3-nbformat jupyter-nbconvert)

# Warnings are errors in the test command (it exports this as ON) and CI,
# not in a user's own build.
QUELMAR_WARNINGS_AS_ERRORS=${QUELMAR_WARNINGS_AS_ERRORS:-OFF}

# configure_and_build BUILD_DIR [cmake options...]
configure_and_build() {
  local dir=$1
  shift
  cmake -S "$QUELMAR_ROOT" -B "$dir" -G Ninja -DQUELMAR_WARNINGS_AS_ERRORS="$QUELMAR_WARNINGS_AS_ERRORS" "$@"
  cmake --build "$dir" -j "$JOBS"
}
