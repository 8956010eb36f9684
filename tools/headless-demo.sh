#!/usr/bin/env bash
# The headless run of the real program, inside tools/with-session.sh: start it on the virtual display,
# speak commands into the virtual microphone, and tell what it heard and did, with screenshots.
#   headless-demo.sh PROGRAM OUT_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/session-lib.sh"
program=$1
out=$2
mkdir -p "$out"

stage="$ORVANE_SESSION_DIR/orvane"
stage_program "$program" "$(dirname "$program")/commands.txt" "$stage"
start_program "$stage" "$out/orvane.log"

say_and_tell() {
    echo "  saying \"$1\" into the microphone"
    speak "$1"
}

if ! main=$(wait_window "Voice Command's" 30); then
    echo "The window did not appear; the program said:" >&2
    cat "$out/orvane.log" >&2
    exit 1
fi
sleep 1
screenshot "$out/orvane-window.png"
echo "Orvane is listening: its window lists the commands of $stage/commands.txt."
echo "  screenshot: $out/orvane-window.png"

say_and_tell "serial number"
if box=$(wait_window "Orvane" 20); then
    sleep 0.5
    screenshot "$out/orvane-serial-number.png"
    echo "  it heard \"$(window_property "$main" _ORVANE_HEARD)\", highlighted \"$(window_property "$main" _ORVANE_SELECTED)\","
    serial=$(window_property "$box" _ORVANE_MESSAGE)
    if [ -n "$serial" ]; then
        echo "  and showed the board serial in a message box: \"$serial\""
    else
        echo "  and showed the board serial in a message box: empty, because this machine's firmware reports no"
        echo "  main board (no SMBIOS tables under /sys/firmware/dmi)"
    fi
    echo "  screenshot: $out/orvane-serial-number.png"
    press_key "$box" Return
    echo "  closed the message box (Enter); the program goes on listening"
else
    echo "  no message box appeared; it heard \"$(window_property "$main" _ORVANE_HEARD)\""
fi

sleep 0.5
say_and_tell "exit"
if ! wait_for_exit "$program_pid" 10; then
    echo "  the program did not end on \"exit\"; ending it"
    kill "$program_pid"
    wait "$program_pid" 2>/dev/null || true
    exit 1
fi
echo "  the program ended on \"exit\" (exit status $exit_status)."
echo "Program output: $out/orvane.log"
