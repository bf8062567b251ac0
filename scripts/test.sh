#!/usr/bin/env bash
# Installs what is missing, builds Quelmar and runs every test: the test
# suite (with the Python package's), the same suite under AddressSanitizer +
# UndefinedBehaviorSanitizer, bounded fuzzing runs, the web page in headless
# Chromium, the Windows executable's tests under Wine, and the release
# packages' checks.
#
# Usage: bash scripts/test.sh                 every stage (what CI runs)
#        bash scripts/test.sh --list          the stages' names
#        bash scripts/test.sh --only web,fuzz the named stages alone
set -euo pipefail
source "$(dirname "$0")/common.sh"

STAGES=(suite sanitize fuzz web windows packages)
selected=("${STAGES[@]}")
case "${1:-}" in
  --list)
    printf '%s\n' "${STAGES[@]}"
    exit 0
    ;;
  --only)
    IFS=, read -r -a selected <<<"${2:?--only needs stage names (see --list)}"
    for stage in "${selected[@]}"; do
      [[ " ${STAGES[*]} " == *" $stage "* ]] || { echo "no stage $stage (see --list)" >&2; exit 2; }
    done
    ;;
  "") ;;
  *)
    echo "usage: bash scripts/test.sh [--list | --only STAGE[,STAGE...]]" >&2
    exit 2
    ;;
esac
wanted() { [[ " ${selected[*]} " == *" $1 "* ]]; }

ensure_packages "${QUELMAR_BUILD_PACKAGES[@]}" "${QUELMAR_PYTHON_TEST_PACKAGES[@]}" \
  "${QUELMAR_NOTEBOOK_PACKAGES[@]}" "${QUELMAR_SAMP_TEST_PACKAGES[@]}" libgtest-dev \
  locales clang libclang-rt-14-dev xvfb xauth xdotool imagemagick openbox x11-utils \
  dbus-x11 at-spi2-core python3-pyatspi
upgrade_installed_packages "${QUELMAR_LINKED_PACKAGES[@]}"

cd "$QUELMAR_ROOT"
export QUELMAR_WARNINGS_AS_ERRORS=ON
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 700 "$XDG_RUNTIME_DIR"

# A comma-decimal locale, private to the build, for the locale tests.
mkdir -p build/locale
[ -d build/locale/fr_FR.UTF-8 ] || localedef -i fr_FR -f UTF-8 build/locale/fr_FR.UTF-8
export LOCPATH=$QUELMAR_ROOT/build/locale QUELMAR_REQUIRE_COMMA_LOCALE=1

stage_suite() {
  echo "== build and test"
  configure_and_build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
  ctest --test-dir build/release --output-on-failure -j "$JOBS"
}

stage_sanitize() {
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
  # Set for the build too: test discovery runs the test programs.
  export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
  export LSAN_OPTIONS=suppressions=$QUELMAR_ROOT/tests/lsan.supp
  # The Python extension is left out: a sanitized module cannot load into
  # the system's unsanitized interpreter.
  configure_and_build build/sanitize -DCMAKE_BUILD_TYPE=Debug -DQUELMAR_BUILD_PYTHON=OFF \
    "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
  ctest --test-dir build/sanitize --output-on-failure -j "$JOBS"
  unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
}

stage_fuzz() {
  echo "== fuzzing"
  configure_and_build build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DQUELMAR_BUILD_FUZZERS=ON -DQUELMAR_BUILD_TESTS=OFF -DQUELMAR_BUILD_GUI=OFF -DQUELMAR_BUILD_PYTHON=OFF \
    "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all"
  # Each target for a bounded number of runs (and at most a minute), from its
  # seeds; libFuzzer's artifacts (crash-*, leak-*, ...) go under build/.
  # Allocations a hostile FITS header asks cfitsio for fail as they do
  # outside the sanitizer (calloc gives NULL, cfitsio says so).
  mkdir -p build/fuzz-artifacts
  for run in transform_command:300000:4096 csv_reader:50000:4096 votable:20000:4096 \
    ecsv_header:10000:4096 gzip_stream:30000:4096 fits_table:15000:12000 text_blocks:10000:2048; do
    IFS=: read -r fuzzer runs max_len <<<"$run"
    corpus=$(mktemp -d)
    cp fuzz/corpus/$fuzzer/* "$corpus"/
    LSAN_OPTIONS=suppressions=$QUELMAR_ROOT/tests/lsan.supp ASAN_OPTIONS=allocator_may_return_null=1 \
      build/fuzz/fuzz/${fuzzer}_fuzzer -runs=$runs -max_len=$max_len -max_total_time=60 \
      -artifact_prefix=build/fuzz-artifacts/ "$corpus" 2>&1 | { grep -v 'failed to allocate' || true; }
    rm -rf "$corpus"
  done
}

stage_web() {
  echo "== the web page (WebAssembly, in headless Chromium)"
  ensure_packages "${QUELMAR_WEB_PACKAGES[@]}" "${QUELMAR_WEB_TEST_PACKAGES[@]}"
  bash "$QUELMAR_ROOT/scripts/build-web.sh"
  # The catalogue page's outputs are compared with quelmar-batch's own.
  cmake -S "$QUELMAR_ROOT" -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUELMAR_WARNINGS_AS_ERRORS="$QUELMAR_WARNINGS_AS_ERRORS" >/dev/null
  cmake --build build/release -j "$JOBS" --target quelmar-batch make_catalogue
  (cd "$QUELMAR_ROOT/tests/web" && /usr/bin/python3 -m pytest -q -p no:cacheprovider .)
}

stage_windows() {
  echo "== the Windows executable"
  bash "$QUELMAR_ROOT/scripts/windows-tests.sh"
}

stage_packages() {
  echo "== release packages"
  # The pip build is compared with the suite's Python module.
  configure_and_build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  bash "$QUELMAR_ROOT/scripts/check-packages.sh"
}

for stage in "${STAGES[@]}"; do
  if wanted "$stage"; then "stage_$stage"; fi
done
if [ ${#selected[@]} -eq ${#STAGES[@]} ]; then
  echo "all test stages passed"
else
  echo "test stages passed: ${selected[*]}"
fi
