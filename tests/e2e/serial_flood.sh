#!/usr/bin/env bash
# "Serial number" said again and again while its box is open: one box, which one press of Return closes;
# the program then goes on listening and "exit" ends it. orvane-hear first checks that the flood holds that
# many phrases the recognizer hears, so that one box is not merely a deaf program's.
#   serial_flood.sh PROGRAM COMMANDS_FILE ORVANE_HEAR
source "$(dirname "$0")/lib.sh"
require_session

repeats=50
work=$(mktemp -d)
trap 'signal_started -TERM "${program_pid:-}"; rm -rf "$work"' EXIT
stage_program "$1" "$2" "$work/app"

# The phrase without its silences, with a short pause after it, said $repeats times in one go.
espeak-ng -v en-us -s 150 -w "$work/phrase.wav" "serial number"
sox -q "$work/phrase.wav" -r 16000 -c 1 "$work/flood.wav" silence 1 0.02 0.5% reverse silence 1 0.02 0.5% \
    reverse pad 0 0.4 repeat $((repeats - 1))
heard=$("$3" "$2" "$work/flood.wav" | grep -c "SERIAL NUMBER" || true)
[ "$heard" -eq "$repeats" ] || fail "orvane-hear hears 'serial number' $heard times in the flood, not $repeats"

start_program "$work/app" "$work/log"
main=$(wait_window "Voice Command's" 30) || fail "the window did not open: $(cat "$work/log")"
sleep 1

speak "serial number"
box=$(wait_window "Orvane" 20) || fail "saying 'serial number' opened no message box: $(cat "$work/log")"

paplay "$work/flood.wav"
sleep 2 # the last phrase decided

boxes=$(xdotool search --onlyvisible --name '^Orvane$' | wc -l)
[ "$boxes" -eq 1 ] || fail "$boxes boxes are open after 'serial number' was said $((repeats + 1)) times"
[ "$(window_property "$main" _ORVANE_HEARD)" = "SERIAL NUMBER" ] || fail "the phrase line shows '$(window_property "$main" _ORVANE_HEARD)'"

press_key "$(wait_window "Orvane")" Return
for _ in $(seq 50); do window_shown "Orvane" || break; sleep 0.1; done
! window_shown "Orvane" || fail "a box is still open after one press of Return"
kill -0 "$program_pid" 2>/dev/null || fail "the program ended when the box was closed"

speak "exit"
wait_for_exit "$program_pid" 10 || fail "the program did not end within 10s of 'exit'"
[ "$exit_status" -eq 0 ] || fail "after 'exit' the program ended with status $exit_status"
echo "PASS: 'serial number' said $((repeats + 1)) times kept one box, closed with one Return; 'exit' ended the program"
