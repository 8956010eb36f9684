#!/usr/bin/env bash
# Installs what Orvane needs, builds it, puts a sample commands.txt beside the program, and runs it.
#
# On a desktop (a display and a sound server are there) it opens the window on the real microphone.
# Without one (a server, CI, an SSH login) it shows the program doing its job instead: it starts a virtual
# display and a private sound server whose microphone is a null sink, runs the real program there, and
# saves screenshots of what a user would have seen.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${ORVANE_BUILD_DIR:-$root/build}

"$root/tools/build.sh"
program="$build_dir/app/orvane"

have_display() {
    [ -n "${WAYLAND_DISPLAY:-}" ] || { [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; }
}
have_sound_server() { pactl info >/dev/null 2>&1; }

if have_display && have_sound_server; then
    echo "Starting Orvane: $program (commands from $(dirname "$program")/commands.txt). Say a command."
    exec "$program"
fi

echo
echo "No desktop here (no display or no sound server reachable), so Orvane runs on a virtual display (Xvfb)"
echo "with a private PulseAudio server whose microphone is a null sink; spoken commands are played into it."
exec "$root/tools/with-session.sh" "$root/tools/headless-demo.sh" "$program" "$root/out"
