#!/usr/bin/env bash
# The real program against a sound server of the test's own that misbehaves: stopped (SIGSTOP) when the
# program starts, stopped when its window is closed, and its source unloaded and loaded again while it
# listens. Start-up gives up naming the server, the window's close ends the program, and a command said
# just after the source is back is heard. Prints how long each took.
#   sound_faults.sh PROGRAM COMMANDS_FILE
source "$(dirname "$0")/lib.sh"
require_session

work=$(mktemp -d)
trap 'signal_started -CONT "${sound_server_pid:-}"; signal_started -TERM "${pid:-}" "${sound_server_pid:-}"; rm -rf "$work"' EXIT
stage_program "$1" "$2" "$work/app"
start_private_sound_server "$work"

# Bounds for "ends at all", far above what it takes.
limit=60

elapsed_since() { echo "$(date +%s.%N) - $1" | bc; }

# 1. The server takes the connection but never answers.
kill -STOP "$sound_server_pid"
started=$(date +%s.%N)
"$work/app/orvane" 2>"$work/stderr" &
pid=$!
box=$(wait_window "Orvane" "$limit") || fail "no report within ${limit}s with the server stopped: $(cat "$work/stderr")"
took=$(elapsed_since "$started")
grep -q "did not answer within" "$work/stderr" || fail "the report does not say the server did not answer: $(cat "$work/stderr")"
grep -qF "$PULSE_SERVER" "$work/stderr" || fail "the report does not name the server: $(cat "$work/stderr")"
press_key "$box" Return
wait_for_exit "$pid" 10 || fail "the program did not end after its start-up report"
kill -CONT "$sound_server_pid"
echo "stopped server at start-up: report after $took s: $(cat "$work/stderr")"

# 2. The window is closed while the server is stopped.
"$work/app/orvane" 2>"$work/stderr" &
pid=$!
main=$(wait_window "Voice Command's" "$limit") || fail "the window did not open: $(cat "$work/stderr")"
sleep 1
kill -STOP "$sound_server_pid"
close_window "$main"
started=$(date +%s.%N) # the request is on its way when close_window returns
wait_for_exit "$pid" "$limit" || fail "the program did not end within ${limit}s of closing its window with the server stopped"
took=$(elapsed_since "$started")
kill -CONT "$sound_server_pid"
[ "$exit_status" -eq 0 ] || fail "closing the window ended the program with status $exit_status"
echo "stopped server at closing: ended $took s after the window was asked to close"

# 3. The source goes away for a while and comes back; a command is said a second later.
"$work/app/orvane" 2>"$work/stderr" &
pid=$!
main=$(wait_window "Voice Command's" "$limit") || fail "the window did not open: $(cat "$work/stderr")"
sleep 1
pactl unload-module module-null-sink
sleep 5
pactl load-module module-null-sink sink_name=mic >/dev/null
sleep 1
speak "serial number"
box=$(wait_window "Orvane" 20) || fail "'serial number' said after the source came back opened no box: $(cat "$work/stderr")"
press_key "$box" Return
speak "exit"
wait_for_exit "$pid" 20 || fail "the program did not end after 'exit'"
[ "$exit_status" -eq 0 ] || fail "after 'exit' the program ended with status $exit_status"
echo "source unloaded for 5 s: the command said 1 s after it came back was heard"
echo "PASS: start-up gave up on a stopped server, closing ended with it stopped, a returning source was heard"
