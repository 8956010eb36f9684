#!/usr/bin/env bash
# Takes the screenshot that the AppStream metadata and the README show: the real program on a virtual
# display, after it heard one of the sample commands.
#   tools/screenshot.sh [PROGRAM] [OUT_PNG]   (defaults: build/app/orvane, data/orvane-screenshot.png)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-${ORVANE_BUILD_DIR:-$root/build}/app/orvane}
out=${2:-$root/data/orvane-screenshot.png}
if [ -z "${ORVANE_SESSION_DIR:-}" ]; then
    exec "$root/tools/with-session.sh" "$0" "$program" "$out"
fi
source "$root/tools/session-lib.sh"
stage="$ORVANE_SESSION_DIR/orvane"
stage_program "$program" "$root/data/commands.txt" "$stage"
start_program "$stage" "$ORVANE_SESSION_DIR/orvane.log"
trap 'kill "$program_pid" 2>/dev/null || true' EXIT
window=$(wait_window "Voice Command's" 30) || { cat "$ORVANE_SESSION_DIR/orvane.log" >&2; exit 1; }
sleep 1
speak "play music"
wait_property "$window" _ORVANE_HEARD "PLAY MUSIC" 15 || {
    echo "screenshot: the program did not hear \"play music\"" >&2
    exit 1
}
sleep 0.3
import -window "$window" "$out"
echo "screenshot: $out ($(identify -format '%wx%h' "$out"))"
