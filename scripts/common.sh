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

# What the Python package's tests use beside it.
QUELMAR_PYTHON_TEST_PACKAGES=(python3-pytest python3-pandas python3-astropy python3-dask python3-tqdm
  python3-distributed)
# TOPCAT and what drives it, for quelmar-samp's round trip with it.
QUELMAR_SAMP_TEST_PACKAGES=(topcat xvfb xauth xdotool imagemagick)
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
