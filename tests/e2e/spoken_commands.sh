#!/usr/bin/env bash
# The whole road of a spoken command through the real program, checked from outside as a user would see
# it: speech played into the virtual microphone, the window's state read from the window itself.
#   spoken_commands.sh PROGRAM COMMANDS_FILE ARTIFACT_DIR
source "$(dirname "$0")/lib.sh"
require_session
here=$(cd "$(dirname "$0")" && pwd)
artifacts=$3
mkdir -p "$artifacts"

work=$(mktemp -d)
trap 'signal_started -TERM "${program_pid:-}"; rm -rf "$work"' EXIT
stage_program "$1" "$2" "$work/app"

# As root the program reads fixture boards in a private mount namespace; otherwise the real tables,
# which a normal user may not read.
if [ "$(id -u)" -eq 0 ]; then
    python3 "$here/../../tools/smbios-fixture.py" "$work/boards" ORV-MB-0001 - ORV-MB-0002
    expected_serial="ORV-MB-0001,ORV-MB-0002"
    start_program "$work/app" "$work/log" "$work/boards"
else
    start_program "$work/app" "$work/log"
fi

main=$(wait_window "Voice Command's" 30) || fail "the window did not open: $(cat "$work/log")"
# The greyed line says when the model is loaded; what is said from then on is heard.
wait_property "$main" _ORVANE_HINT "Listening for the commands above" 30 ||
    fail "the phrase line never said it listens; it says '$(window_property "$main" _ORVANE_HINT)'"

speak "serial number"
box=$(wait_window "Orvane" 20) || fail "saying 'serial number' opened no message box: $(cat "$work/log")"
message=$(window_property "$box" _ORVANE_MESSAGE)
if [ -n "${expected_serial:-}" ]; then
    [ "$message" = "$expected_serial" ] || fail "the box says '$message', expected '$expected_serial'"
else
    echo "$message" | grep -qi "root\|permission\|read" || fail "the box says '$message', expected why the serial cannot be read"
fi
[ "$(window_property "$main" _ORVANE_HEARD)" = "SERIAL NUMBER" ] || fail "the phrase line shows '$(window_property "$main" _ORVANE_HEARD)'"
[ "$(window_property "$main" _ORVANE_SELECTED)" = "SERIAL NUMBER" ] || fail "the selected command is '$(window_property "$main" _ORVANE_SELECTED)'"
screenshot "$artifacts/serial-number-box.png"
echo "serial number: box says '$message'; screenshot $artifacts/serial-number-box.png"

press_key "$box" Return
for _ in $(seq 50); do window_shown "Orvane" || break; sleep 0.1; done
! window_shown "Orvane" || fail "Enter did not close the message box"
kill -0 "$program_pid" 2>/dev/null || fail "the program ended when the box was closed"

speak "please pass the salt"
sleep 1.5
kill -0 "$program_pid" 2>/dev/null || fail "the program ended on speech that is not a command"
! window_shown "Orvane" || fail "speech that is not a command opened a box"
[ "$(window_property "$main" _ORVANE_HEARD)" = "SERIAL NUMBER" ] || fail "speech that is not a command changed the phrase line"

speak "exit"
wait_for_exit "$program_pid" 10 || fail "the program did not end within 10s of 'exit'"
[ "$exit_status" -eq 0 ] || fail "after 'exit' the program ended with status $exit_status"
echo "PASS: serial number shown, box closed, other speech ignored, exit ended the program with status 0"
