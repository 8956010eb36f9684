#!/usr/bin/env bash
# Builds the Debian package: a Release build with warnings as errors in build/release (or
# $ORVANE_PACKAGE_BUILD_DIR), then cpack -G DEB. The package's path is the last line printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${ORVANE_PACKAGE_BUILD_DIR:-${ORVANE_BUILD_DIR:-$root/build}/release}
"$root/tools/setup.sh" >&2
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_WERROR=ON \
    -DORVANE_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr >&2
cmake --build "$build_dir" --parallel "$(nproc)" >&2
rm -f "$build_dir"/orvane_*.deb
(cd "$build_dir" && cpack -G DEB >&2)
ls "$build_dir"/orvane_*.deb
