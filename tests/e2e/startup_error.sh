#!/usr/bin/env bash
# Start-up errors are reported the way the desktop reports errors, and the window never opens:
# a missing commands.txt gives a critical message box naming the file, the same text on standard error,
# and a failure status once the box is closed.
#   startup_error.sh PROGRAM
source "$(dirname "$0")/lib.sh"
require_session

work=$(mktemp -d)
trap 'kill "${pid:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT
stage_program "$1" "" "$work/app"

"$work/app/orvane" 2>"$work/stderr" &
pid=$!

box=$(wait_window "Orvane" 20) || fail "no error box appeared; stderr: $(cat "$work/stderr")"
grep -q "not found: $work/app/commands.txt" "$work/stderr" || fail "stderr does not name the missing file: $(cat "$work/stderr")"
! window_shown "Voice Command's" || fail "the main window opened although the start-up failed"

press_key "$box" Return
wait_for_exit "$pid" 10 || fail "the program did not end within 10s of closing the error box"
[ "$exit_status" -ne 0 ] || fail "the program ended with status 0 after a start-up error"
echo "PASS: error box shown, stderr: $(cat "$work/stderr"), exit status $exit_status"
