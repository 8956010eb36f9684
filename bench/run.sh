#!/usr/bin/env bash
# The recognition benchmark, from a clean clone: installs what it needs, builds orvane-hear, the program
# and a bare Qt window, writes the development set (bench/devset.py), runs our recognizer and the stock
# decoder on it, times start-up under a private display and sound server, and writes
# bench/out/REPORT.md with its plot.
#
#   bench/run.sh [--publish] [--jobs N] [--quick] [--sources S] [--conditions C] [--no-sweep] [--no-stock]
#
# --publish also copies the report and plot to bench/results/ and puts them into bench/README.md and
# the project's README. Not part of the test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${ORVANE_BENCH_BUILD_DIR:-$root/build-bench}

"$root/tools/setup.sh"
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" --target orvane-hear orvane orvane-bare-window

# Debian's interpreter, where python3-numpy and python3-matplotlib are installed.
exec "$root/tools/with-session.sh" /usr/bin/python3 "$root/bench/bench.py" \
    --repo "$root" --out "$root/bench/out" \
    --hear "$build_dir/tools/orvane-hear" --program "$build_dir/app/orvane" \
    --bare "$build_dir/bench/orvane-bare-window" "$@"
