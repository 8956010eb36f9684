#!/usr/bin/env bash
# Installs, builds and runs the whole test suite through CTest, inside a private display and sound server;
# then the suite again under the sanitizers (tools/test-sanitized.sh). Each part prints its wall time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${ORVANE_BUILD_DIR:-$root/build}
started=$SECONDS
"$root/tools/build.sh"
# The package's Release build, warnings as errors, as a distribution compiles it; the install test uses it.
"$root/tools/package.sh" >/dev/null
(cd "$build_dir" && "$root/tools/with-session.sh" ctest --output-on-failure --timeout 600 --parallel "$(nproc)")
echo "test: the build, the package and the suite took $((SECONDS - started)) s"
"$root/tools/test-sanitized.sh"
echo "test: all took $((SECONDS - started)) s"
