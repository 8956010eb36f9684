#!/usr/bin/env bash
# The headless run of the real program, inside tools/with-session.sh: start it, show what it displays,
# and end it.
#   headless-demo.sh PROGRAM OUT_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/session-lib.sh"
program=$1
out=$2
mkdir -p "$out"

stage="$ORVANE_SESSION_DIR/orvane"
stage_program "$program" "$(dirname "$program")/commands.txt" "$stage"
"$stage/orvane" >"$out/orvane.log" 2>&1 &
pid=$!

if ! window=$(wait_window "Voice Command's" 30); then
    echo "The window did not appear; the program said:" >&2
    cat "$out/orvane.log" >&2
    exit 1
fi
sleep 0.5
screenshot "$out/orvane-window.png"
echo "The window is up (X window $window), listing the commands of $stage/commands.txt."
echo "Screenshot: $out/orvane-window.png"

kill "$pid"
wait "$pid" 2>/dev/null || true
echo "Ended the program."
