#!/usr/bin/env bash
# Cross-builds the Windows executable, build/windows/shell/Quelmar.exe, with
# MinGW-w64 (installs it with apt-get when missing).
set -euo pipefail
source "$(dirname "$0")/common.sh"

ensure_packages cmake ninja-build g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
configure_and_build "$QUELMAR_ROOT/build/windows" \
  -DCMAKE_TOOLCHAIN_FILE="$QUELMAR_ROOT/cmake/toolchains/x86_64-w64-mingw32.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DQUELMAR_BUILD_BENCHMARKS=OFF "$@"
echo "built $QUELMAR_ROOT/build/windows/shell/Quelmar.exe"
