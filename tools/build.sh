#!/usr/bin/env bash
# Installs what the build needs, then configures and builds Orvane into build/ (or $ORVANE_BUILD_DIR), and
# gets the speech model into the user's model store with the built orvane-hear, as the program's first
# start would (a later run finds it there, checked, and downloads nothing).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${ORVANE_BUILD_DIR:-$root/build}
"$root/tools/setup.sh"
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_WERROR=ON "$@"
cmake --build "$build_dir" --parallel "$(nproc)"
model_folder=$("$build_dir/tools/orvane-hear" --fetch-model)
echo "build: the speech model is in $model_folder"
